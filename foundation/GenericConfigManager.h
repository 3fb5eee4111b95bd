#pragma once
// The process-wide manager of one settings file: owns the root of its tree,
// loads the file into a fresh root on request and, unless read-only, writes
// the whole file back right after loading and after every change anywhere in
// the tree. Read-only, once set, stays set.

#include <boost/any.hpp>
#include <boost/signals2/connection.hpp>

#include <memory>
#include <mutex>
#include <string>

#include "foundation/SettingsDirectory.h"

namespace Orx::Common {

template <class Config, class Manager>
class GenericConfigManager {
 public:
  // The live manager; when none lives, a new one that has already loaded the
  // fallback file read-only. A malformed file's error passes out.
  static std::shared_ptr<Manager> GetInstance() {
    std::unique_lock<std::mutex> lock(InstanceMutex());
    if (std::shared_ptr<Manager> live = Instance().lock()) return live;
    std::shared_ptr<Manager> created = std::make_shared<Manager>();
    Instance() = created;
    try {
      created->LoadReadOnly();
    } catch (...) {
      // The half-made manager's destructor takes the lock itself.
      lock.unlock();
      throw;
    }
    return created;
  }

  GenericConfigManager() = default;
  GenericConfigManager(const GenericConfigManager&) = delete;
  GenericConfigManager& operator=(const GenericConfigManager&) = delete;

  virtual ~GenericConfigManager() {
    {
      std::lock_guard<std::mutex> lock(InstanceMutex());
      if (Instance().lock().get() == nullptr) Instance().reset();
    }
    saveConnection_.disconnect();
    root_.reset();
  }

  void SetFileName(std::wstring path) { settingsPath_ = std::move(path); }
  const std::wstring& GetFileName() const { return settingsPath_; }
  std::shared_ptr<Config> GetConfig() const { return root_; }
  bool IsReadOnly() const { return readOnly_; }
  // Whether the last load read the settings file; a missing, unreadable or
  // folder path leaves the root empty, which the launcher reports.
  bool IsFileLoaded() const { return fileLoaded_; }

  virtual void Load() {
    root_ = std::make_shared<Config>();
    fileLoaded_ = false;
    if (settingsPath_.empty()) {
      const std::wstring folder = GetDefaultSettingsFolder();
      if (!folder.empty()) {
        settingsPath_ = folder + L"settings.xml";
        EnsureSettingsFolder(folder);
      }
    }
    fileLoaded_ = root_->LoadFromFile(settingsPath_);
    root_->PostLoad();
    if (readOnly_) return;
    root_->SaveToFile(settingsPath_);
    // The slot saves through this manager rather than the process-wide one,
    // so that a manager made directly saves its own file; the connection is
    // dropped with the manager.
    saveConnection_.disconnect();
    saveConnection_ = root_->Changed.connect([this](const std::string&, const boost::any&) {
      if (root_) root_->SaveToFile(settingsPath_);
    });
  }

  virtual void LoadReadOnly() {
    readOnly_ = true;
    Load();
  }

  virtual void Unload() { root_.reset(); }

 private:
  static std::mutex& InstanceMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::weak_ptr<Manager>& Instance() {
    static std::weak_ptr<Manager> instance;
    return instance;
  }

  bool readOnly_ = false;
  bool fileLoaded_ = false;
  std::wstring settingsPath_;
  std::shared_ptr<Config> root_;
  boost::signals2::connection saveConnection_;
};

}  // namespace Orx::Common

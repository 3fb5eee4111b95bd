/*
 * Every program the host starts is found at a fixed path under the one install folder given at
 * construction; no path is checked on disk here.
 */
#pragma once
// Where the service host finds the programs it starts: fixed paths under its
// install folder.

#include <filesystem>
#include <string>

#include "platform/Process.h"

class HostPaths {
 public:
  explicit HostPaths(std::filesystem::path installDirectory) : install_(std::move(installDirectory)) {}

  const std::filesystem::path& Install() const { return install_; }
  std::filesystem::path LauncherDirectory() const { return install_ / "Launcher"; }
  std::filesystem::path LauncherJar() const { return LauncherDirectory() / "launcher.jar"; }
  // The platform's executable suffix is appended to the bare program name, so the same code names
  // the file on each platform.
  std::filesystem::path StreamingServer() const {
    return install_ / "StreamingServer" / (std::string("OrxStreamingServer") + platform::ExecutableSuffix());
  }
  std::filesystem::path SystemAdvisor() const {
    return install_ / "SystemAdvisor" / (std::string("OrxSystemAdvisor") + platform::ExecutableSuffix());
  }
  std::filesystem::path WebServerDirectory() const { return install_ / "WebServer"; }

 private:
  std::filesystem::path install_;
};

#pragma once
// One element of an XML configuration tree, with typed reads that write their
// default back, typed writes, attribute reads, XML load and save, and a change
// signal. A root node owns its tree; child nodes refer into their root's tree.
// No lock protects a tree: a tree and every node into it are used by one
// thread at a time.

#include <boost/any.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/signals2/signal.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace Orx::Common {

class GenericConfigBase {
 public:
  using ChangedSignal = boost::signals2::signal<void(std::string key, boost::any value)>;

  // Abstract access to the tree a node reads and writes.
  class Helper {
   public:
    virtual ~Helper() = default;
    virtual boost::property_tree::ptree& Tree() = 0;
    virtual const boost::property_tree::ptree& Tree() const = 0;
  };
  // A root's own tree, empty when made.
  class HelperOwned final : public Helper {
   public:
    boost::property_tree::ptree& Tree() override { return tree_; }
    const boost::property_tree::ptree& Tree() const override { return tree_; }

   private:
    boost::property_tree::ptree tree_;
  };
  // A subtree inside a tree that a root owns.
  class HelperRef final : public Helper {
   public:
    explicit HelperRef(boost::property_tree::ptree& tree) : tree_(tree) {}
    boost::property_tree::ptree& Tree() override { return tree_; }
    const boost::property_tree::ptree& Tree() const override { return tree_; }

   private:
    boost::property_tree::ptree& tree_;
  };

  // Booleans are written "TRUE"/"FALSE"; "TRUE" in any case reads as true,
  // any other non-empty text as false, and an empty text gives no value.
  struct BoolTranslator {
    using internal_type = std::string;
    using external_type = bool;
    boost::optional<bool> get_value(const std::string& text) const;
    boost::optional<std::string> put_value(bool value) const;
  };

  // The deepest nesting of elements a loaded text may have; an empty element
  // written "<e/>" opens no level of its own.
  static constexpr std::size_t kMaxNesting = 256;

  virtual ~GenericConfigBase();
  GenericConfigBase(const GenericConfigBase&) = delete;
  GenericConfigBase& operator=(const GenericConfigBase&) = delete;

  // T is bool, unsigned int, unsigned short or std::string.
  // The value at the "."-separated key; a missing key gets the default
  // written (and Changed raised). A value that does not convert (an empty
  // text for bool and numbers, a minus sign, out of range) throws
  // ptree_bad_data and writes nothing.
  template <class T>
  T Get(std::string key, const T& defaultValue);
  // As Get, but for readers that go on without the value: a text that does
  // not convert gives nothing, after an Error line that names the element,
  // its text and `consequence` (what the reader does instead).
  template <class T>
  std::optional<T> GetOrReport(std::string key, const T& defaultValue, const char* consequence);
  // The element and, when its text did not convert, the text: for the
  // Error lines of readers that catch the errors of Get and GetRequired.
  static std::string DescribeReadError(const std::string& key, const std::exception& error);
  // As Get, but a missing key throws ptree_bad_path; nothing is written.
  template <class T>
  T GetRequired(std::string key);
  // A UDP port, read as GetRequired<unsigned short> and GetOrReport<unsigned
  // short> read it, except that 0 is refused as a text that does not convert
  // is: a socket bound or sent to port 0 gets a port chosen at random, which
  // no peer can be told.
  unsigned short GetRequiredPort(std::string key);
  std::optional<unsigned short> GetPortOrReport(std::string key, unsigned short defaultValue, const char* consequence);
  // Writes the value, creating missing elements at the end of their parents,
  // then raises Changed(key, value).
  template <class T>
  void Set(std::string key, const T& value);

  // The XML attribute of this element; "" when it has none.
  std::string GetAttribute(std::string name) const;

  // The most a settings file may hold: far above any real one (a few kB).
  static constexpr std::uint64_t kMaxFileOctets = 16 * 1024 * 1024;

  // False, with the tree unchanged, when the file does not exist or cannot be
  // read. Malformed XML, or a file larger than kMaxFileOctets (refused before
  // it is read, its size named), throws xml_parser_error, naming the file,
  // and leaves the tree unchanged.
  bool LoadFromFile(std::wstring path);
  // Replaces this node's tree with the parsed text (white space trimmed,
  // comments kept); malformed XML, or elements nested deeper than
  // kMaxNesting, throws xml_parser_error and leaves the tree unchanged.
  void LoadFromString(std::string xml);
  // The tree as an XML document, indented by one TAB per level.
  std::string ToString() const;
  // Writes ToString() to the file, replacing it. Returns false when the file
  // could not be written (callers of the original interface ignore it).
  bool SaveToFile(std::wstring path) const;
  void PostLoad();
  bool IsLoading() const { return loading_; }

  // Raised on the writing thread for every write, also by a read that
  // writes its default.
  ChangedSignal Changed;

 protected:
  explicit GenericConfigBase(std::unique_ptr<Helper> helper);
  virtual void OnLoaded() = 0;

  boost::property_tree::ptree& Tree() { return helper_->Tree(); }
  const boost::property_tree::ptree& Tree() const { return helper_->Tree(); }

 private:
  static void ReportUnusable(const std::string& key, const std::exception& error, const char* consequence);
  // Throws ptree_bad_data, holding the element's text, when the port is 0.
  unsigned short RefusePortZero(const std::string& key, unsigned short port) const;

  bool loading_ = false;
  std::unique_ptr<Helper> helper_;
};

}  // namespace Orx::Common

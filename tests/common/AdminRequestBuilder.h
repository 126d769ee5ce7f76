// Builds administration request documents by hand, including malformed
// ones (missing elements, foreign roots, fields out of order), for tests of
// the request reader and of the administration server.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ky::test {

class AdminRequestBuilder {
 public:
  explicit AdminRequestBuilder(std::string_view command = "") : requestType_(std::string(command)) {}

  // Fields are written in the order they are added; values are escaped.
  AdminRequestBuilder& Field(std::string_view name, std::string_view value) {
    fields_.emplace_back(std::string(name), std::string(value));
    return *this;
  }
  // Puts raw XML inside `data`, after the fields.
  AdminRequestBuilder& RawData(std::string_view xml) {
    rawData_ += xml;
    return *this;
  }
  AdminRequestBuilder& Root(std::string_view name) {
    root_ = name;
    return *this;
  }
  // An unset element is left out of the document.
  AdminRequestBuilder& Type(std::optional<std::string> text) {
    type_ = std::move(text);
    return *this;
  }
  AdminRequestBuilder& Login(std::optional<std::string> userName, std::optional<std::string> password) {
    userName_ = std::move(userName);
    password_ = std::move(password);
    return *this;
  }
  AdminRequestBuilder& Password(std::string_view password) {
    password_ = std::string(password);
    return *this;
  }
  AdminRequestBuilder& NoLogin() {
    login_ = false;
    return *this;
  }
  AdminRequestBuilder& RequestType(std::optional<std::string> word) {
    requestType_ = std::move(word);
    return *this;
  }
  AdminRequestBuilder& NoData() {
    data_ = false;
    return *this;
  }

  std::string Xml() const {
    std::string xml = "<?xml version=\"1.0\"?>\n<" + root_ + ">";
    if (type_) xml += Element("type", *type_);
    if (login_) {
      xml += "<adminlogindata>";
      if (userName_) xml += Element("username", *userName_);
      if (password_) xml += Element("password", *password_);
      xml += "</adminlogindata>";
    }
    if (requestType_) xml += Element("requestType", *requestType_);
    if (data_) {
      xml += "<data>";
      for (const auto& [name, value] : fields_) xml += Element(name, value);
      xml += rawData_;
      xml += "</data>";
    }
    xml += "</" + root_ + ">\n";
    return xml;
  }

  static std::string Escape(std::string_view text) {
    std::string out;
    for (char c : text) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
      }
    }
    return out;
  }

 private:
  static std::string Element(const std::string& name, const std::string& value) {
    return "<" + name + ">" + Escape(value) + "</" + name + ">";
  }

  std::string root_ = "message";
  std::optional<std::string> type_ = std::string("request");
  bool login_ = true;
  std::optional<std::string> userName_ = std::string();
  std::optional<std::string> password_ = std::string();
  std::optional<std::string> requestType_;
  bool data_ = true;
  std::vector<std::pair<std::string, std::string>> fields_;
  std::string rawData_;
};

}  // namespace ky::test

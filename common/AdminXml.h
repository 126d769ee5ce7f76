// The XML documents of the administration protocol, for both sides: the
// engine reads requests and writes answers, the administration program
// writes requests and reads answers.
//
//   <message><type>request</type>
//     <adminlogindata><username/><password/></adminlogindata>
//     <requestType>WORD</requestType><data><field>value</field>...</data></message>
//
//   <message><type>response</type>
//     <responseType>WORD</responseType><data><field>value</field>...</data></message>
//
// `data` holds one element per declared field in declared order; an empty
// value is an empty element. Values are bytes (UTF-8 on the wire) and are
// never transcoded. CR inside a value is written as "&#13;" so that CR LF
// line lists survive the parser's end-of-line handling; a value made only
// of blanks, tabs, CR and LF reads as empty. A NUL byte cannot travel in
// XML: a value ends at its first NUL.
#pragma once

#include <string>
#include <string_view>

#include "common/ZtTypes.h"

namespace ky {

// errorMessage texts of the ERROR answers that stand for an unreadable
// document.
inline constexpr std::string_view kEmptyRequestError = "Error While Reading from Request Stream";
inline constexpr std::string_view kRequestTypeError = "Error";
inline constexpr std::string_view kRequestParseError = "Parse Error in XML Request";
inline constexpr std::string_view kAnswerTypeError = "Error in Types";
inline constexpr std::string_view kInvalidAnswerError = "Last command response contains invalid an invalid response.";
inline constexpr std::string_view kInvalidRequestError = "Last command contains invalid character bytes.";

// A request as the engine reads it: the message and the login texts.
struct AdminRequest {
  ZtData Message;
  std::string UserName;
  std::string Password;
};

// Engine: reads a request body. On failure returns false and sets
// `errorText` to the errorMessage of the ERROR answer to send: empty body,
// a `type` other than "request", or a document that is not XML, lacks one
// of the named elements or a declared field, or has elements where text
// belongs. A `requestType` that names no request type reads as the empty
// type. Never throws; any bytes are safe.
bool ReadAdminRequest(std::string_view body, AdminRequest& request, std::string& errorText);

// Engine: the answer body, each line ended by CR LF. An answer of an
// unregistered name has an empty `responseType` and an empty `data`.
std::string WriteAdminAnswer(const ZtData& answer);

// Administration program: the request body. Returns false (body left
// empty) when a value holds a byte that XML cannot carry (NUL); the caller
// then takes the command as failed with kInvalidRequestError.
bool WriteAdminRequest(const ZtData& request, std::string_view userName, std::string_view password,
                       std::string& body);

// Administration program: the answer message of a body. A `type` other than
// "response" gives an ERROR answer "Error in Types"; a body that is not XML
// or has no `responseType` gives an ERROR answer with kInvalidAnswerError.
// Fields whose element (or the whole `data`) is missing stay empty.
ZtData ReadAdminAnswer(std::string_view body);

// An ERROR answer whose errorMessage is `text`.
ZtData MakeErrorAnswer(std::string_view text);

}  // namespace ky

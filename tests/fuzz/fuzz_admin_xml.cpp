// The administration document readers on arbitrary bytes: no crash, and a
// document that reads is written and read again to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/AdminXml.h"

namespace {

// Aborting ends the process, which the fuzzer reports as a failing input. Unlike assert, it also
// works in builds with NDEBUG.
void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  ky::AdminRequest request;
  std::string error;
  if (ky::ReadAdminRequest(body, request, error)) {
    Check(error.empty());
    std::string written;
    // Whatever the reader accepted, the writer must accept too, credentials included.
    Check(ky::WriteAdminRequest(request.Message, request.UserName, request.Password, written));
    ky::AdminRequest again;
    Check(ky::ReadAdminRequest(written, again, error));
    // The types are compared by address: both messages must refer to the very same type object,
    // not merely to similar ones.
    Check(&again.Message.Type() == &request.Message.Type());
    Check(again.Message.Values() == request.Message.Values());
    Check(again.UserName == request.UserName);
    Check(again.Password == request.Password);
  } else {
    // A refused body must give one of these three texts.
    Check(error == ky::kEmptyRequestError || error == ky::kRequestTypeError || error == ky::kRequestParseError);
  }

  // Reading an answer reports no failure, so even garbage yields a message, and that message must
  // survive the round trip.
  const ky::ZtData answer = ky::ReadAdminAnswer(body);
  const ky::ZtData answerAgain = ky::ReadAdminAnswer(ky::WriteAdminAnswer(answer));
  Check(&answerAgain.Type() == &answer.Type());
  Check(answerAgain.Values() == answer.Values());
  return 0;
}

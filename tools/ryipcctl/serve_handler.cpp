// serve_handler.cpp — see serve_handler.h.
#include "serve_handler.h"

#include <cctype>
#include <cstddef>

namespace ryipcctl {
namespace {

DWORD Answer(const HandlerOptions& options, ryipc::request_context& context) {
  // The library checks access only for codes that carry the access bits,
  // and the client picks the code: a server that needs a right refuses
  // codes without its bit itself.
  if ((context.code() & options.requiredAccess) != options.requiredAccess) {
    return ERROR_ACCESS_DENIED;
  }
  if (options.delayMs != 0 &&
      ::WaitForSingleObject(context.stop_event(), options.delayMs) == WAIT_OBJECT_0) {
    return ERROR_OPERATION_ABORTED;
  }
  if (options.reply == Reply::kStatus) return options.status;
  const ryipc::request_view& request = context.request();
  if (request.size() > context.reply_capacity()) return ERROR_INSUFFICIENT_BUFFER;
  context.write_reply(request);
  if (options.reply == Reply::kUpper) {
    std::byte* bytes = context.reply_data();
    for (std::size_t i = 0; i < request.size(); ++i) {
      bytes[i] = static_cast<std::byte>(std::toupper(std::to_integer<unsigned char>(bytes[i])));
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

ryipc::request_handler MakeHandler(const HandlerOptions& options, LineLog* calls) {
  return [options, calls](ryipc::request_context& context) -> DWORD {
    const DWORD status = Answer(options, context);
    if (calls != nullptr) {
      calls->Line("  call: code 0x%08lx, %lu bytes in -> status %lu, %lu bytes out", context.code(),
                  static_cast<unsigned long>(context.request().size()), status,
                  static_cast<unsigned long>(status == 0 ? context.reply_size() : 0));
    }
    return status;
  };
}

}  // namespace ryipcctl

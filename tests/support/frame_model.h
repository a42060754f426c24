// frame_model.h — what a server that speaks the frame protocol writes back
// for the bytes a client sends it, worked out from the protocol's rules
// alone, so a test can predict a live server's answer byte for byte.
#ifndef RYIPC_TESTS_SUPPORT_FRAME_MODEL_H_
#define RYIPC_TESTS_SUPPORT_FRAME_MODEL_H_

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/raw_pipe.h"

namespace testsupport {

// HandlerAnswer is what the server's handler returns for one request.
struct HandlerAnswer {
  DWORD status = ERROR_SUCCESS;
  Bytes reply;  // sent only with status 0
};
using ModelHandler =
    std::function<HandlerAnswer(DWORD code, const Bytes& request, DWORD replyCapacity)>;

// How the server's reading of a stream ends once the stream is used up.
enum class StreamEnd {
  kWaitsForFrame,    // every byte was used; the server waits for a header
  kWaitsForPayload,  // a header announced a payload of which no byte came
  kGivesUp,          // the server refuses the stream without a reply (a
                     // malformed or cut header or payload): it ends the
                     // connection and reads nothing more
};

// ServerAnswer is the server's whole answer to a stream: one reply frame
// (header and payload as they go on the wire) for each request it served,
// in order, and how its reading ended.
struct ServerAnswer {
  std::vector<Bytes> replies;
  StreamEnd end = StreamEnd::kWaitsForFrame;
  std::string why;  // what ended it, for messages
};

// PredictAnswer works out what a server end with `key` (null: none) and
// `handler` sends for `stream` when all of the stream is there to read at
// once: a server reads a header and then its payload, each with one read,
// and a read that finds fewer bytes than it asks for ends the exchange.
// The access check that a code may ask for is taken to grant the client
// (a server's default descriptor grants its own user).
ServerAnswer PredictAnswer(const Bytes& stream, const std::uint8_t* key,
                           const ModelHandler& handler);

// SealedRequest is a well-formed request frame: `plaintext` encrypted under
// `key` and flagged when `key` is not null and the payload is not empty,
// the checksum over the header and the plaintext.
Bytes SealedRequest(DWORD code, const Bytes& plaintext, DWORD replyCapacity,
                    const std::uint8_t* key);

}  // namespace testsupport

#endif  // RYIPC_TESTS_SUPPORT_FRAME_MODEL_H_

#pragma once
// What the configuration and firmware actions upload: a file that the request names in its
// "file" parameter, or the base64 payload of a completed POST.
//
// A name that begins with "/" names a file on the controller and is opened as given; any
// other name is a plain file name inside the search directory ("/tmp/kyvo/"). That directory
// lies in world-writable /tmp, so a relative name may hold no "/" and may not be "." or "..",
// and no symbolic link is followed there (neither the directory nor the file). Either way
// only a regular file is read (a FIFO or a device node could block the client thread or act
// on opening, a directory has no content) and only up to a size limit; opening never blocks.
#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics/server/http_request.h"
#include "platform/export.h"
#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics {

// Largest configuration document read from a file.
inline constexpr uint64_t kMaxConfigFileBytes = 4u * 1024u * 1024u;

// The search directory, with its trailing "/".
KYVO_EXPORT std::string SearchDirectory();

// The path a "file" parameter names, as the answers report it: the name itself when it begins
// with "/", else the name inside the search directory.
KYVO_EXPORT std::string RequestFilePath(const std::string& name);

// The whole file that `name` names, when it is a regular file of at most maxBytes that the
// rules above allow; false, with `contents` empty, for an empty name and for anything else.
KYVO_EXPORT bool ReadRequestFile(const std::string& name, uint64_t maxBytes, std::string& contents);

// Decodes a completed POST's payload in place in the request state (whose contentLength
// becomes the decoded length) and gives the decoded bytes. -128 (NoConfigs) when the request
// carries no payload; -127 (CorruptedPOST) when the decoded length is not the size that its
// "X-Decoded-Size" header announced, so a truncated or padded upload is never taken whole.
KYVO_EXPORT StatusCode DecodePostPayload(HttpRequestState& state, std::string_view& text);

namespace detail {
// Points the search directory elsewhere (tests only); the empty text restores it.
KYVO_EXPORT void SetSearchDirectoryForTest(std::string directory);
}  // namespace detail

}  // namespace kyvo::vireon::diagnostics

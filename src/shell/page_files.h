#pragma once
// The page-file service: answers a path of the page's origin from the embedded table,
// decompressed, with its content type and, for HTML pages, the content security policy.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/app_context.h"

namespace tw::shell {

struct ServedFile {
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // HTML pages only
};

// The brotli stream decompressed whole.
Result<std::string> brotli_decompress(std::string_view compressed);

// By the file's extension; unknown ones are application/octet-stream.
std::string content_type_for(std::string_view path);

// The policy with the tokens appended to its script-src directive (one is added when the
// policy has none, taking default-src's sources).
std::string add_script_sources(std::string_view policy, const std::vector<std::string>& tokens);

// The CSP source token of a script: 'sha256-' and the base64 of its SHA-256 digest.
std::string sha256_source_token(std::string_view script);

class PageFileService {
 public:
  // `bridge_tokens`: the source tokens of the scripts the shell itself injects.
  PageFileService(PageTables tables, std::string release_policy,
                  std::vector<std::string> bridge_tokens);

  // None for a path outside the table; an error when the stored bytes do not decompress.
  std::optional<Result<ServedFile>> serve(std::string_view path) const;

  // The policy sent with this HTML page.
  std::string policy_for(std::string_view html_path) const;

 private:
  PageTables tables_;
  std::string release_policy_;
  std::vector<std::string> bridge_tokens_;
};

}  // namespace tw::shell

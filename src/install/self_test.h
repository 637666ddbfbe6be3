#pragma once
// The headless self-test (--self-test): fetch the manifest, install the published build and find
// its client. Prints its lines on standard output and standard error; 0 on success, else 1.
#include <cstdio>
#include <string>

#include "state/app_state.h"

namespace tw {

int run_self_test(AppState& st);
// The same with the given minisign public key and output streams.
int run_self_test_with(AppState& st, const std::string& public_key, std::FILE* out, std::FILE* err);

}  // namespace tw

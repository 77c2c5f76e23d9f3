#pragma once
// One configuration file reader on arbitrary bytes: it must never crash, whatever it
// makes of them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"

#define QUILLON_CONFIG_FUZZ(extension)                                                    \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {     \
    (void)config::parseConfig(extension,                                                  \
                              std::string_view(reinterpret_cast<const char*>(data), size)); \
    return 0;                                                                             \
  }

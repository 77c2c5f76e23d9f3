#include "config_fuzz.h"

QUILLON_CONFIG_FUZZ("toml")

#include "cmd/internal.h"
namespace cmd { void addHandler() {} }

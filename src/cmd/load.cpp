#include "cmd/internal.h"
namespace cmd { void loadHandler() {} }

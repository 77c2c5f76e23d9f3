#pragma once
// A definition's password in the desktop keyring (the Secret Service), reached through
// secret-tool: one item per definition, with the attributes application=quillon and
// name=NAME. The password goes to secret-tool on its standard input, never on its
// command line.
#include <string>
#include <string_view>

#include "base/errors.h"
#include "connect/definition.h"

namespace conn {

// The secretCommand that reads the password of the definition `name` back:
// secret-tool lookup application quillon name 'NAME' (the name shell-quoted).
std::string keyringCommand(std::string_view name);

// Whether definition's secretCommand is keyringCommand of its own name.
bool inKeyring(const Definition& definition);

// Stores password as the item of `name` (labelled "quillon NAME"), replacing one there,
// then reads it back. Errors, one line each, never holding the password:
// "secret-tool not found; install libsecret-tools" (errnum ENOENT), or "the keyring
// refused it: " and secret-tool's own first line ("Cannot create an item in a locked
// collection"), or "the keyring gave back another password".
base::Status storeInKeyring(std::string_view name, const std::string& password);

// The password of the item of `name`. Errors as above; "no keyring item for NAME" when
// there is none (or the keyring is locked).
base::Result<std::string> keyringPassword(std::string_view name);

// Whether the keyring takes an item and gives it back, tried with an item no definition
// can have (its name holds a "/"), removed again. Errors as storeInKeyring's.
base::Status keyringWorks();

// Removes the item of `name`, if there is one. Errors as above.
base::Status clearFromKeyring(std::string_view name);

}  // namespace conn

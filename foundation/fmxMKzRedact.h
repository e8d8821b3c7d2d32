// Keeps credentials out of every text the library shows or logs: captions,
// debug texts, error texts and the programs' output all pass through
// KzRedactCredentials before anyone sees them.
#pragma once
#include <string>
#include <string_view>

namespace kz {

// What stands in for a credential value that was taken out.
inline constexpr std::string_view KzRedactedMarker = "***";

// Text with the credentials taken out:
// - the user name and password of every URL ("scheme://user:password@host/x"
//   becomes "scheme://host/x"; the credentials end at the last "@" before
//   the host's "/", "?" or "#");
// - the values of credential parameters ("pwd=secret" becomes "pwd=***",
//   for the names of the table in the unit: user, pwd, password, loginpas,
//   auth, ...), quoted values included;
// - what follows "Authorization:" and "Proxy-Authorization:" to the end of
//   the line.
// Everything else stays as it is. Any thread, never blocks.
std::string KzRedactCredentials(std::string_view Text);

// Adds a parameter name whose values KzRedactCredentials takes out from now
// on (a camera vendor's secret parameters). Any thread, never blocks for long.
void KzAddSecretParameterName(std::string_view Name);

}  // namespace kz

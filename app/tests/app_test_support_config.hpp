/*
 * Composes the configuration for tests as JSON text and passes it through the launcher's own
 * reader, so a test starts from a record that reader accepts.
 */
#pragma once

#include <string>

#include "core/config/launcher_config.hpp"

namespace halvenrod::app::testing {

// A valid configuration; `extra` is spliced in before the closing brace (",\"lan\":{...}").
inline core::LauncherConfig test_config(bool portable = true, bool development = false, bool local_client = true,
                                        const std::string& extra = "") {
  std::string text = std::string(R"({"catalogUrl":"https://files.halvenrod.ru/catalog.json",)") +
                     R"("authBaseUrl":"https://id.halvenrod.ru/",)" +
                     R"("publicKey":"nJCJrUZYGla2N1HOjAjQueR7NZaAJ531G+COW2oK52s=",)" +
                     R"("downloadOrigins":["https://files.halvenrod.ru/"],)" +
                     "\"development\":" + (development ? "true" : "false") + "," +
                     "\"portableData\":" + (portable ? "true" : "false") + "," +
                     "\"localClient\":" + (local_client ? "true" : "false") + extra + "}";
  auto config = core::read_launcher_config(text);
  // A throw ends the test at once, where an expectation would let it go on without a
  // configuration.
  if (!config) throw std::runtime_error(config.error().text());
  return std::move(*config);
}

// Starts with a comma because it follows the last fixed member: the text then ends in
// "localClient":true,"lan":{...}}.
inline const std::string kLanRecord =
    R"(,"lan":{"origin":"https://home.example.net/","serverAddress":"192.168.1.20:25565","serverId":"home"})";

}  // namespace halvenrod::app::testing

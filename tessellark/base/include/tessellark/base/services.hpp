/*
 * Holds the fixed hosts and paths of the download services, and declares two functions that give
 * full URLs, one for the Java runtime index and one for an asset object.
 */
#pragma once
// The game maker's download services.

#include <string>
#include <string_view>

namespace tessellark {

inline constexpr std::string_view kMetadataHost = "https://piston-meta.mojang.com";
inline constexpr std::string_view kResourcesHost = "https://resources.download.minecraft.net";
inline constexpr std::string_view kLibrariesHost = "https://libraries.minecraft.net";
inline constexpr std::string_view kMavenCentral = "https://repo1.maven.org";

// Paths start with a slash and hosts end without one, so the two join directly.
inline constexpr std::string_view kVersionManifestPath = "/mc/game/version_manifest_v2.json";
inline constexpr std::string_view kJavaRuntimeIndexPath =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

std::string java_runtime_index_url();
// "<resources host>/<first two digits>/<40 digits>".
std::string asset_object_url(std::string_view hash_hex);

}  // namespace tessellark

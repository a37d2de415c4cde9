# Libraries and definitions of the plugin area (included from the top level
# before src/lib). Each plugin appends its own lines.

# Shell open: URL parsing.
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
list(APPEND LUMORA_PLUGINS_EXTRA_LIBS PkgConfig::URIPARSER)

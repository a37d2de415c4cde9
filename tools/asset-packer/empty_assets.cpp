// The empty asset table linked into test hosts and the headless host.
#include "config/assets.hpp"

const lumora::AssetTable& lumora::builtin_assets() {
  static const AssetTable table{nullptr, 0};
  return table;
}

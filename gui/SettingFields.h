// The pages name a setting's administration field by the member of its
// settings group, so that the wire name keeps its one definition in the
// group's table (common/SettingGroups.h).
#pragma once

#include <span>
#include <string_view>
#include <variant>

#include "common/SettingTable.h"

namespace ky {

// The administration field of the row that maps to `member`; empty when no
// row does.
template <class Values, class Member>
std::string_view AdminFieldOf(std::span<const IniSetting<Values>> table, Member Values::*member) {
  for (const IniSetting<Values>& setting : table) {
    const auto* held = std::get_if<Member Values::*>(&setting.field);
    if (held != nullptr && *held == member) return setting.adminField;
  }
  return {};
}

}  // namespace ky

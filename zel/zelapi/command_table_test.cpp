// The command tables: their binary form, their commands, and the agreement between each
// command's value items and its parameter block.
#include "zel/zelapi/command_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "zel/zelapi/zel_mci.h"

namespace quenbar::zel {
namespace {

// Collects the keywords of the Command items in table order and skips every other item type. The
// tests below use it to count a table's commands and to search them by name.
std::vector<std::string> commandsOf(std::span<const TableItem> items) {
  std::vector<std::string> names;
  for (const TableItem& item : items)
    if (item.type == ItemType::Command) names.emplace_back(item.keyword);
  return names;
}

// Round trip: serializes the layer's table, checks its byte length, parses the bytes back and
// compares each item's keyword, value and type. ParsedItem keeps the type as a raw std::uint16_t,
// hence the cast when comparing.
TEST(CommandTable, LayerTableHasItsBinarySizeAndReadsBack) {
  auto bytes = serializeCommandTable(commandTable(TableKind::Layer));
  EXPECT_EQ(bytes.size(), 5146u);
  auto parsed = parseCommandTable(bytes);
  ASSERT_TRUE(parsed);
  auto items = commandTable(TableKind::Layer);
  ASSERT_EQ(parsed->size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ((*parsed)[i].keyword, items[i].keyword) << i;
    EXPECT_EQ((*parsed)[i].value, items[i].value) << i;
    EXPECT_EQ((*parsed)[i].type, static_cast<std::uint16_t>(items[i].type)) << i;
  }
  // Dropping only the last byte must make the parse fail, so a truncated table is refused rather
  // than read short.
  EXPECT_FALSE(parseCommandTable(std::span(bytes).first(bytes.size() - 1)));
}

// Reads the driver's table back from its binary form and walks the raw types. Type 0 is a command
// head, 8 opens a constant list and 9 closes it.
TEST(CommandTable, DriverTableParsesToItsEndWithThirtyCommandsAndFullTags) {
  auto parsed = parseCommandTable(serializeCommandTable(commandTable(TableKind::Driver)));
  ASSERT_TRUE(parsed);
  int commands = 0;
  bool inConstant = false;
  for (const ParsedItem& item : *parsed) {
    // Adding the bool counts one for each command head.
    commands += item.type == 0;
    if (item.type == 8)
      inConstant = true;
    else if (item.type == 9)
      inConstant = false;
    else if (inConstant) {
      // Each value inside a constant list must be at least 0x01000000, which means its highest
      // byte is non-zero.
      EXPECT_GE(item.value, 0x01000000u) << item.keyword;
    }
  }
  // The parsed driver table holds 30 commands and the layer's holds 29; the search below shows
  // that getfirmversion is among the driver's.
  EXPECT_EQ(commands, 30);
  EXPECT_EQ(commandsOf(commandTable(TableKind::Layer)).size(), 29u);
  auto driver = commandsOf(commandTable(TableKind::Driver));
  EXPECT_NE(std::find(driver.begin(), driver.end(), "getfirmversion"), driver.end());
}

// The driver's table is the layer's plus getfirmversion (172 bytes: its head, notify, wait,
// devicehandle, major, minor, reserved and the end item) and getzelobject1's rme2 and timr
// (16 bytes each): 5,146 + 172 + 32.
TEST(CommandTable, DriverTableIsTheLayersPlusItsOwnItems) {
  // This is the sum given above. An item added to either table changes both this size and the
  // layer's 5,146.
  EXPECT_EQ(serializeCommandTable(commandTable(TableKind::Driver)).size(), 5350u);
}

// Every command begins with notify and wait, and has as many value items as its block has slots
// after the callback (and open's device id).
TEST(CommandTable, ValueItemsMatchTheParameterBlocks) {
  // Maps each message id to the byte size of its parameter block. The loop asserts that every
  // command it meets has a row here, and the final count must equal the map's size, so a command
  // missing from either side fails.
  const std::map<std::uint32_t, std::size_t> blockSize = {
      {MCI_OPEN, sizeof(MCI_OPEN_PARMS)},
      {MCI_CLOSE, sizeof(MCI_GENERIC_PARMS)},
      {MCI_DVR_CONNECTED, sizeof(MCI_DVR_CONNECTED_PARMS)},
      {MCI_DVR_BUTTONENABLE, sizeof(MCI_DVR_BUTTONENABLE_PARMS)},
      {MCI_DVR_BUTTONDISABLE, sizeof(MCI_DVR_BUTTONDISABLE_PARMS)},
      {MCI_DVR_CHANGEMODE, sizeof(MCI_DVR_CHANGEMODE_PARMS)},
      {MCI_DVR_FLUSH, sizeof(MCI_DVR_FLUSH_PARMS)},
      {MCI_DVR_REFRESH, sizeof(MCI_DVR_REFRESH_PARMS)},
      {MCI_DVR_GETAUTHORID, sizeof(MCI_DVR_GETAUTHORID_PARMS)},
      {MCI_DVR_SETAUTHORID, sizeof(MCI_DVR_SETAUTHORID_PARMS)},
      {MCI_DVR_GETSERIALID, sizeof(MCI_DVR_GETSERIALID_PARMS)},
      {MCI_DVR_SETSERIALID, sizeof(MCI_DVR_SETSERIALID_PARMS)},
      {MCI_DVR_GETADMINSERIALID, sizeof(MCI_DVR_GETADMINSERIALID_PARMS)},
      {MCI_DVR_SETADMINSERIALID, sizeof(MCI_DVR_SETADMINSERIALID_PARMS)},
      {MCI_DVR_GETFIRMVERSION, sizeof(MCI_DVR_GETFIRMVERSION_PARMS)},
      {MCI_DVR_SETDATEANDTIME, sizeof(MCI_DVR_SETDATEANDTIME_PARMS)},
      {MCI_DVR_GETRIO, sizeof(MCI_DVR_GETRIO_PARMS)},
      {MCI_DVR_GETZEL, sizeof(MCI_DVR_GETZEL_PARMS)},
      {MCI_DVR_GETZELOBJECT, sizeof(MCI_DVR_GETZELOBJECT_PARMS)},
      {MCI_DVR_GETZELOBJECT1, sizeof(MCI_DVR_GETZELOBJECT1_PARMS)},
      {MCI_DVR_SETZEL, sizeof(MCI_DVR_SETZEL_PARMS)},
      {MCI_DVR_SETZELOBJECT, sizeof(MCI_DVR_SETZELOBJECT_PARMS)},
      {MCI_DVR_GETCO, sizeof(MCI_DVR_GETCO_PARMS)},
      {MCI_DVR_GETCOOBJECT, sizeof(MCI_DVR_GETCOOBJECT_PARMS)},
      {MCI_DVR_GETCOOBJECT1, sizeof(MCI_DVR_GETCOOBJECT1_PARMS)},
      {MCI_DVR_SETCO, sizeof(MCI_DVR_SETCO_PARMS)},
      {MCI_DVR_SETCOOBJECT, sizeof(MCI_DVR_SETCOOBJECT_PARMS)},
      {MCI_DVR_RESTOREDEFAULT, sizeof(MCI_DVR_RESTOREDEFAULT_PARMS)},
      {MCI_DVR_GETFOLDERNAME, sizeof(MCI_DVR_GETFOLDERNAME_PARMS)},
      {MCI_DVR_SETFOLDERNAME, sizeof(MCI_DVR_SETFOLDERNAME_PARMS)},
  };
  auto items = commandTable(TableKind::Driver);
  std::size_t seen = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Only command heads start a check; the inner loop then scans forward from the head.
    if (items[i].type != ItemType::Command) continue;
    ++seen;
    SCOPED_TRACE(std::string(items[i].keyword));
    ASSERT_TRUE(blockSize.count(items[i].value));
    // The two items right after every head must be notify and wait, carrying the standard flag
    // values.
    EXPECT_EQ(items[i + 1].keyword, "notify");
    EXPECT_EQ(items[i + 1].value, MCI_NOTIFY);
    EXPECT_EQ(items[i + 2].keyword, "wait");
    EXPECT_EQ(items[i + 2].value, MCI_WAIT);
    std::size_t values = 0;
    bool inConstant = false;
    // Walks to the command's EndCommand item. The items between Constant and EndConstant are
    // skipped, so a constant list counts as one value however many choices it lists.
    for (std::size_t j = i + 1; items[j].type != ItemType::EndCommand; ++j) {
      if (items[j].type == ItemType::EndConstant)
        inConstant = false;
      else if (inConstant)
        continue;
      else if (items[j].type == ItemType::Constant)
        inConstant = true;
      // Only String, Integer and Constant items fill a slot; flags and Return items add none.
      values += items[j].type == ItemType::String || items[j].type == ItemType::Integer ||
                items[j].type == ItemType::Constant;
    }
    // Open's block holds the device id after the callback.
    std::size_t fixed = items[i].value == MCI_OPEN ? 2 : 1;
    // Each slot is one pointer-sized word. For example, a command other than open with 3 value
    // items needs 3 + 1 = 4 words, which is 32 bytes when pointers are 8 bytes.
    EXPECT_EQ(values + fixed, blockSize.at(items[i].value) / sizeof(std::uintptr_t));
  }
  // seen can equal the map's size only if each mapped command appears in the driver's table
  // exactly once.
  EXPECT_EQ(seen, blockSize.size());
}

// Returns the keywords of the constant lists under the named command, in table order, and checks
// on the way that each value equals tagOf of its keyword. inCommand is reset at every head, so
// items of other commands are skipped.
std::vector<std::string> constantValues(TableKind kind, std::string_view command) {
  auto items = commandTable(kind);
  std::vector<std::string> values;
  bool inCommand = false, inConstant = false;
  for (const TableItem& item : items) {
    if (item.type == ItemType::Command)
      inCommand = item.keyword == command;
    else if (!inCommand)
      continue;
    else if (item.type == ItemType::Constant)
      inConstant = true;
    else if (item.type == ItemType::EndConstant)
      inConstant = false;
    else if (inConstant) {
      EXPECT_EQ(item.value, tagOf(item.keyword));
      values.emplace_back(item.keyword);
    }
  }
  return values;
}

// Lists keep their table order. The driver's getzelobject1 list is the layer's with rme2 and timr
// inserted, getcoobject has its own five values, and restoredefault lists both sets one after the
// other.
TEST(CommandTable, ConstantListsHoldTheirTagsInOrder) {
  using V = std::vector<std::string>;
  const V config = {"quen", "rmen", "alam", "pmen", "comm", "fold", "prof", "jobd"};
  const V second = {"deal", "optd", "cus1", "cus2", "butn"};
  V both = config;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(constantValues(TableKind::Layer, "getzelobject1"), config);
  EXPECT_EQ(constantValues(TableKind::Driver, "getzelobject1"),
            (V{"quen", "rmen", "rme2", "alam", "timr", "pmen", "comm", "fold", "prof", "jobd"}));
  EXPECT_EQ(constantValues(TableKind::Driver, "getcoobject"), second);
  EXPECT_EQ(constantValues(TableKind::Driver, "restoredefault"), both);
  EXPECT_EQ(tagOf("rmen"), 0x524D454Eu);
}

} // namespace
} // namespace quenbar::zel

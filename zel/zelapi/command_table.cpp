// The command tables as data: each row marked for the layer's table, the driver's or both.
#include "zel/zelapi/command_table.h"

#include <array>

#include "zel/zelapi/zel_mci.h"

namespace quenbar::zel {
namespace {

// Bits telling which tables a row goes into; a row marked kBoth appears in each.
constexpr std::uint8_t kLayer = 1;
constexpr std::uint8_t kDriver = 2;
constexpr std::uint8_t kBoth = kLayer | kDriver;

// A table item plus its table bits, in both tables unless a builder says otherwise.
struct Row {
  TableItem item;
  std::uint8_t tables = kBoth;
};

// Builders that take a mask can limit a row to one table; text, constant and endConstant always
// build rows for both tables.
constexpr Row head(std::string_view keyword, std::uint32_t message, std::uint8_t tables = kBoth) {
  return {{keyword, message, ItemType::Command}, tables};
}
constexpr Row flag(std::string_view keyword, std::uint32_t value, std::uint8_t tables = kBoth) {
  return {{keyword, value, ItemType::Flag}, tables};
}
constexpr Row text(std::string_view keyword, std::uint32_t value) {
  return {{keyword, value, ItemType::String}};
}
constexpr Row number(std::string_view keyword, std::uint32_t value, std::uint8_t tables = kBoth) {
  return {{keyword, value, ItemType::Integer}, tables};
}
// Like number, but marked as an address that command strings must not fill; serializeCommandTable
// does not write this mark.
constexpr Row address(std::string_view keyword, std::uint32_t value, std::uint8_t tables = kBoth) {
  return {{keyword, value, ItemType::Integer, true}, tables};
}
constexpr Row constant(std::string_view keyword, std::uint32_t value) {
  return {{keyword, value, ItemType::Constant}};
}
// A member of a constant list, whose value is the tag's letters upper-cased and read big-endian,
// so tag("quen") and tag("QUEN") carry equal values.
constexpr Row tag(std::string_view name, std::uint8_t tables = kBoth) {
  return {{name, tagOf(name), ItemType::Integer}, tables};
}
constexpr Row endConstant() {
  return {{"", 0, ItemType::EndConstant}};
}
constexpr Row end(std::uint8_t tables = kBoth) {
  return {{"", 0, ItemType::EndCommand}, tables};
}

// notify and wait, the flags every command takes, for both tables or for the driver's alone.
#define ZEL_COMMON(tables) flag("notify", MCI_NOTIFY, tables), flag("wait", MCI_WAIT, tables)
// Object ids shared by the getzelobject, setzelobject and restoredefault constant lists.
#define ZEL_CONFIG_TAGS                                                                                                \
  tag("quen"), tag("rmen"), tag("alam"), tag("pmen"), tag("comm"), tag("fold"), tag("prof"), tag("jobd")
// Object ids shared by the co object commands and restoredefault.
#define ZEL_SECOND_TAGS tag("deal"), tag("optd"), tag("cus1"), tag("cus2"), tag("butn")

// Row order is the table order: a head, its items, then end, with a constant's tags between the
// constant row and endConstant. getfirmversion is marked for the driver table only, and so are
// rme2 and timr in getzelobject1's list. The last row ends both tables.
constexpr Row kRows[] = {
    head("open", MCI_OPEN),
    ZEL_COMMON(kBoth),
    text("type", MCI_OPEN_TYPE),
    text("element", MCI_OPEN_ELEMENT),
    text("alias", MCI_OPEN_ALIAS),
    flag("shareable", MCI_OPEN_SHAREABLE),
    flag("device change", MCI_DVR_OPEN_DEVICECHANGE),
    end(),

    head("close", MCI_CLOSE),
    ZEL_COMMON(kBoth),
    end(),

    head("connected", MCI_DVR_CONNECTED),
    ZEL_COMMON(kBoth),
    address("numofconnected", 0x10000),
    address("devicehandle", 0x20000),
    flag("mode1", 0x40000),
    flag("mode2", 0x80000),
    end(),

    head("buttonenable", MCI_DVR_BUTTONENABLE),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    flag("recenddelay", 0x20000),
    end(),

    head("buttondisable", MCI_DVR_BUTTONDISABLE),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    end(),

    head("changemode", MCI_DVR_CHANGEMODE),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    number("mode", 0x20000),
    end(),

    head("flush", MCI_DVR_FLUSH),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    end(),

    head("refresh", MCI_DVR_REFRESH),
    ZEL_COMMON(kBoth),
    end(),

    head("getauthorid", MCI_DVR_GETAUTHORID),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    address("authorid", 0x20000),
    end(),

    head("setauthorid", MCI_DVR_SETAUTHORID),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    text("authorid", 0x20000),
    end(),

    head("getserialid", MCI_DVR_GETSERIALID),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    address("serialid", 0x20000),
    address("length", 0x40000),
    end(),

    head("setserialid", MCI_DVR_SETSERIALID),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    text("serialid", 0x20000),
    number("length", 0x40000),
    end(),

    head("getadminserialid", MCI_DVR_GETADMINSERIALID),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    address("serialid", 0x20000),
    address("length", 0x40000),
    end(),

    head("setadminserialid", MCI_DVR_SETADMINSERIALID),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    text("serialid", 0x20000),
    number("length", 0x40000),
    end(),

    head("getfirmversion", MCI_DVR_GETFIRMVERSION, kDriver),
    ZEL_COMMON(kDriver),
    number("devicehandle", 0x10000, kDriver),
    address("major", 0x20000, kDriver),
    address("minor", 0x40000, kDriver),
    address("reserved", 0x80000, kDriver),
    end(kDriver),

    head("setdateandtime", MCI_DVR_SETDATEANDTIME),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    end(),

    head("getrio", MCI_DVR_GETRIO),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    address("devtype", 0x20000),
    address("bufferbytesize", 0x40000),
    address("buffer", 0x80000),
    end(),

    head("getzel", MCI_DVR_GETZEL),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    address("bufferbytesize", 0x20000),
    address("buffer", 0x40000),
    end(),

    head("getzelobject", MCI_DVR_GETZELOBJECT),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    address("bufferbytesize", 0x20000),
    address("buffer", 0x40000),
    constant("objectid", 0x80000),
    ZEL_CONFIG_TAGS,
    endConstant(),
    end(),

    head("getzelobject1", MCI_DVR_GETZELOBJECT1),
    ZEL_COMMON(kBoth),
    constant("objectid", 0x80000),
    tag("quen"),
    tag("rmen"),
    tag("rme2", kDriver),
    tag("alam"),
    tag("timr", kDriver),
    tag("pmen"),
    tag("comm"),
    tag("fold"),
    tag("prof"),
    tag("jobd"),
    endConstant(),
    address("zel", 0x100000),
    address("bufferbytesize", 0x20000),
    address("buffer", 0x40000),
    end(),

    head("setzel", MCI_DVR_SETZEL),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    number("bufferbytesize", 0x20000),
    address("buffer", 0x40000),
    end(),

    head("setzelobject", MCI_DVR_SETZELOBJECT),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    number("bufferbytesize", 0x20000),
    address("buffer", 0x40000),
    constant("objectid", 0x80000),
    ZEL_CONFIG_TAGS,
    endConstant(),
    end(),

    head("getco", MCI_DVR_GETCO),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    address("bufferbytesize", 0x20000),
    address("buffer", 0x40000),
    end(),

    head("getcoobject", MCI_DVR_GETCOOBJECT),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    address("bufferbytesize", 0x20000),
    address("buffer", 0x40000),
    constant("objectid", 0x80000),
    ZEL_SECOND_TAGS,
    endConstant(),
    end(),

    head("getcoobject1", MCI_DVR_GETCOOBJECT1),
    ZEL_COMMON(kBoth),
    constant("objectid", 0x80000),
    ZEL_SECOND_TAGS,
    endConstant(),
    address("co", 0x100000),
    address("bufferbytesize", 0x20000),
    address("buffer", 0x40000),
    end(),

    head("setco", MCI_DVR_SETCO),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    number("bufferbytesize", 0x20000),
    address("buffer", 0x40000),
    end(),

    head("setcoobject", MCI_DVR_SETCOOBJECT),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    number("bufferbytesize", 0x20000),
    address("buffer", 0x40000),
    constant("objectid", 0x80000),
    ZEL_SECOND_TAGS,
    endConstant(),
    end(),

    head("restoredefault", MCI_DVR_RESTOREDEFAULT),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    constant("objectid", 0x20000),
    ZEL_CONFIG_TAGS,
    ZEL_SECOND_TAGS,
    endConstant(),
    end(),

    head("getfoldername", MCI_DVR_GETFOLDERNAME),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    address("foldername", 0x20000),
    number("folder", 0x40000),
    end(),

    head("setfoldername", MCI_DVR_SETFOLDERNAME),
    ZEL_COMMON(kBoth),
    number("devicehandle", 0x10000),
    text("foldername", 0x20000),
    number("folder", 0x40000),
    end(),

    {{"", 0, ItemType::EndCommandList}},
};

#undef ZEL_COMMON
#undef ZEL_CONFIG_TAGS
#undef ZEL_SECOND_TAGS

// Runs at compile time so its count can size the array selectRows fills.
template <std::uint8_t kTable> constexpr std::size_t countRows() {
  std::size_t n = 0;
  for (const Row& row : kRows) n += (row.tables & kTable) ? 1 : 0;
  return n;
}

// Copies matching items in kRows order, so each table keeps every head, items, end sequence. The
// count from countRows is exact, so every slot is filled.
template <std::uint8_t kTable> constexpr auto selectRows() {
  std::array<TableItem, countRows<kTable>()> items{};
  std::size_t n = 0;
  for (const Row& row : kRows)
    if (row.tables & kTable) items[n++] = row.item;
  return items;
}

// Built during compilation; a kBoth row places the same item in each table.
constexpr auto kLayerTable = selectRows<kLayer>();
constexpr auto kDriverTable = selectRows<kDriver>();

// Appends the low `bytes` bytes of `value`, least significant first; e.g. 0x0102 with 2 gives 02
// 01.
void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

// Both spans view static arrays that live for the whole program; any kind other than Layer gets
// the driver table.
std::span<const TableItem> commandTable(TableKind kind) {
  if (kind == TableKind::Layer) return kLayerTable;
  return kDriverTable;
}

// E.g. the end-of-list row, with its empty keyword, gives the NUL unit 00 00, value 00 00 00 00
// and type 06 00, 8 bytes in all; a keyword of n characters adds 2n bytes before the NUL.
std::vector<std::uint8_t> serializeCommandTable(std::span<const TableItem> items) {
  std::vector<std::uint8_t> out;
  for (const TableItem& item : items) {
    // Keywords are ASCII, so each character is one UTF-16 unit.
    for (char c : item.keyword) putLe(out, static_cast<std::uint8_t>(c), 2);
    putLe(out, 0, 2);
    putLe(out, item.value, 4);
    putLe(out, static_cast<std::uint16_t>(item.type), 2);
  }
  return out;
}

// Empty or cut input, a unit of 0x80 or more, or an unknown type gives nullopt; bytes after the
// first end-of-list item are not read.
std::optional<std::vector<ParsedItem>> parseCommandTable(std::span<const std::uint8_t> bytes) {
  std::vector<ParsedItem> items;
  std::size_t at = 0;
  // `at` never exceeds `bytes.size()`, so the subtraction cannot wrap, and a short read leaves
  // `at` unmoved.
  auto get = [&](int count) -> std::optional<std::uint32_t> {
    if (bytes.size() - at < static_cast<std::size_t>(count)) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    at += count;
    return value;
  };
  for (;;) {
    ParsedItem item;
    for (;;) {
      auto unit = get(2);
      if (!unit) return std::nullopt;
      // A zero unit ends the keyword, so an empty keyword is just 00 00.
      if (*unit == 0) break;
      if (*unit >= 0x80) return std::nullopt; // the tables hold ASCII keywords only
      item.keyword.push_back(static_cast<char>(*unit));
    }
    auto value = get(4);
    auto type = get(2);
    if (!value || !type) return std::nullopt;
    item.value = *value;
    item.type = static_cast<std::uint16_t>(*type);
    // ItemType has no 7 and stops at 9, so these are the values that have no type.
    if (item.type == 7 || item.type > 9) return std::nullopt;
    items.push_back(std::move(item));
    // Ending here means a table without an end-of-list item fails only when the bytes run out.
    if (items.back().type == static_cast<std::uint16_t>(ItemType::EndCommandList)) return items;
  }
}

} // namespace quenbar::zel

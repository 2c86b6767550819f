// The command-string parser over a table of cases, and how values fill the block.
#include "zel/zelapi/string_command.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zel/zelapi/zel_mci.h"

namespace quenbar::zel {
namespace {

// Parses against the layer's table, with QuenDev as the default alias and address items refused
// unless the caller allows them.
std::uint32_t parse(std::string_view text, ParsedCommand& out, std::string_view alias = "QuenDev",
                    bool allowAddresses = false) {
  ParseOptions options;
  options.alias = alias;
  options.allowAddresses = allowAddresses;
  return parseCommandString(text, commandTable(TableKind::Layer), options, out);
}

// One expected outcome: the return code and, only when that code is 0, the message and flags to
// compare.
struct Case {
  const char* text;
  std::uint32_t code;
  std::uint32_t message = 0;
  std::uint32_t flags = 0;
};

// Each row is parsed into a fresh ParsedCommand, and its message and flags are checked only on
// success.
TEST(StringCommand, CasesGiveTheirCodes) {
  const Case cases[] = {
      {"", MCIERR_MISSING_COMMAND_STRING},
      {" \t ", MCIERR_MISSING_COMMAND_STRING},
      {"open", MCIERR_MISSING_DEVICE_NAME},
      {"play QuenDev", MCIERR_UNRECOGNIZED_COMMAND},
      {"openx QuenDev", MCIERR_UNRECOGNIZED_COMMAND},
      {"close other", MCIERR_INVALID_DEVICE_NAME},
      {"close QuenDev", 0, MCI_CLOSE, 0},
      {"CLOSE quendev wait", 0, MCI_CLOSE, MCI_WAIT},
      {"close QuenDev loud", MCIERR_UNRECOGNIZED_KEYWORD},
      {"close QuenDev notifyx", MCIERR_UNRECOGNIZED_KEYWORD},
      {"open QuenDev notify device change", 0, MCI_OPEN, 0x12001},
      {"open QuenDev device  change", MCIERR_UNRECOGNIZED_KEYWORD},
      {"open QuenDev device", MCIERR_UNRECOGNIZED_KEYWORD},
      {"open QuenDev shareable wait", 0, MCI_OPEN, 0x2102},
      {"open QuenDev element", 0, MCI_OPEN, MCI_OPEN_ELEMENT},
      // A set command's text goes to the recorder: none given is no text to write.
      {"setauthorid QuenDev devicehandle 5 authorid", MCIERR_MISSING_PARAMETER},
      {"setserialid QuenDev devicehandle 5 length 4 serialid", MCIERR_MISSING_PARAMETER},
      {"setadminserialid QuenDev devicehandle 5 serialid", MCIERR_MISSING_PARAMETER},
      {"setfoldername QuenDev devicehandle 5 folder 2 foldername", MCIERR_MISSING_PARAMETER},
      {"setauthorid QuenDev devicehandle 5 authorid authorid", 0, MCI_DVR_SETAUTHORID, 0x30000},
      {"changemode QuenDev devicehandle 1 mode 12", 0, MCI_DVR_CHANGEMODE, 0x30000},
      {"changemode QuenDev devicehandle 1a", MCIERR_BAD_INTEGER},
      {"changemode QuenDev devicehandle -1", MCIERR_BAD_INTEGER},
      {"changemode QuenDev devicehandle", MCIERR_BAD_INTEGER},
      {"changemode QuenDev devicehandle 4294967295", 0, MCI_DVR_CHANGEMODE, 0x10000},
      {"changemode QuenDev devicehandle 4294967296", MCIERR_BAD_INTEGER},
      {"restoredefault QuenDev devicehandle 1 objectid butn", 0, MCI_DVR_RESTOREDEFAULT, 0x10000},
      {"restoredefault QuenDev objectid bogus", MCIERR_BAD_CONSTANT},
      {"restoredefault QuenDev objectid", MCIERR_BAD_CONSTANT},
      {"getzelobject1 QuenDev objectid rmen", 0, MCI_DVR_GETZELOBJECT1, 0},
      {"getzelobject1 QuenDev objectid rme2", MCIERR_BAD_CONSTANT}, // the driver's list only
      {"getcoobject QuenDev objectid rmen", MCIERR_BAD_CONSTANT},
      {"getzel QuenDev buffer 4096", MCIERR_BAD_INTEGER},            // an address
      {"connected QuenDev numofconnected 4096", MCIERR_BAD_INTEGER}, // an address
      {"getfirmversion QuenDev", MCIERR_UNRECOGNIZED_COMMAND},       // the driver's table only
      {"setfoldername QuenDev devicehandle 1 foldername \xE3\x83\x86 folder 2", 0, MCI_DVR_SETFOLDERNAME, 0x70000},
  };
  for (const Case& c : cases) {
    ParsedCommand out;
    EXPECT_EQ(parse(c.text, out), c.code) << c.text;
    if (c.code == 0) {
      EXPECT_EQ(out.message, c.message) << c.text;
      // A successful open always has MCI_OPEN_TYPE added, because the parser stores the device
      // name as the type, so the rows leave that bit out.
      EXPECT_EQ(out.flags, c.flags | (c.message == MCI_OPEN ? MCI_OPEN_TYPE : 0)) << c.text;
    }
  }
}

TEST(StringCommand, HeadMatchNeedsTheWholeWord) {
  ParsedCommand out;
  // The head getzelobject matches the first twelve characters but is followed by "1", a word
  // character, so only getzelobject1 matches. The tag of alam then fills slot 1, the first slot
  // after the callback.
  ASSERT_EQ(parse("getzelobject1 QuenDev objectid alam", out), 0u);
  EXPECT_EQ(out.message, static_cast<std::uint32_t>(MCI_DVR_GETZELOBJECT1));
  EXPECT_EQ(out.slots[1], tagOf("alam"));
}

TEST(StringCommand, OpenTakesSlotsFromTwoAndTheDeviceNameAsType) {
  ParsedCommand out;
  // The alias is empty because open skips the alias check. Open's slots start at 2, and after the
  // keywords are read the device name overwrites slot 2, so the value "ignored" given for type is
  // lost.
  ASSERT_EQ(parse("open quendev alias rec element E: type ignored", out, ""), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(out.slots[2]), "quendev");
  EXPECT_STREQ(reinterpret_cast<const char*>(out.slots[3]), "E:");
  EXPECT_STREQ(reinterpret_cast<const char*>(out.slots[4]), "rec");
  // Slot 1 belongs to open's device id and is left 0.
  EXPECT_EQ(out.slots[1], 0u);
  EXPECT_EQ(out.flags, static_cast<std::uint32_t>(MCI_OPEN_ALIAS | MCI_OPEN_ELEMENT | MCI_OPEN_TYPE));
}

// An open's text keyword given last names the device by itself.
TEST(StringCommand, AnOpenKeywordWithoutItsValueTakesItsOwnText) {
  ParsedCommand out;
  // alias is the last word, so its own text becomes the value in slot 4, and its flag is still
  // set.
  ASSERT_EQ(parse("open QuenDev wait alias", out, ""), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(out.slots[4]), "alias");
  EXPECT_EQ(out.flags, static_cast<std::uint32_t>(MCI_WAIT | MCI_OPEN_ALIAS | MCI_OPEN_TYPE));
  // Keyword matching ignores case, and the value keeps the spelling the string used.
  ASSERT_EQ(parse("open QuenDev Element", out, ""), 0u);
  EXPECT_STREQ(reinterpret_cast<const char*>(out.slots[3]), "Element");
}

TEST(StringCommand, ValuesFillSlotsInTableOrderWhateverTheirOrder) {
  ParsedCommand out;
  // Values given in any order land in the table's slot order, devicehandle first. Addresses are
  // allowed here because buffer is an address item.
  ASSERT_EQ(parse("getrio QuenDev buffer 40 devtype 20 devicehandle 10 bufferbytesize 30", out, "QuenDev", true), 0u);
  EXPECT_EQ(out.slots[1], 10u);
  EXPECT_EQ(out.slots[2], 20u);
  EXPECT_EQ(out.slots[3], 30u);
  EXPECT_EQ(out.slots[4], 40u);
  // Each of the four keywords sets its own flag bit.
  EXPECT_EQ(out.flags, 0xF0000u);
  // The same string from outside text is refused: it would choose where the driver writes.
  EXPECT_EQ(parse("getrio QuenDev buffer 40 devtype 20 devicehandle 10 bufferbytesize 30", out), 270u);
}

TEST(StringCommand, AliasComparesWithoutCaseAndUtf8IsOneWord) {
  ParsedCommand out;
  // Bytes at or above 0x80 count as word characters, so the UTF-8 alias is one word and is
  // compared byte for byte. ASCII letters compare without regard to case, and an empty alias
  // matches no device name.
  EXPECT_EQ(parse("refresh \xE9\x8C\xB2\xE9\x9F\xB3 wait", out, "\xE9\x8C\xB2\xE9\x9F\xB3"), 0u);
  EXPECT_EQ(parse("refresh MYREC", out, "myrec"), 0u);
  EXPECT_EQ(parse("refresh myrec", out, ""), static_cast<std::uint32_t>(MCIERR_INVALID_DEVICE_NAME));
}

} // namespace
} // namespace quenbar::zel

// The recorder access libraries and the WAV family's driver module as a loader sees them: each file
// exports exactly its C entry points, and nothing of the C++ inside (the frame, the platform layer,
// the standard library's templates) leaks into its dynamic symbol table.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/base/state_root.h"

namespace {

namespace fs = std::filesystem;

// The names a 64-bit ELF file defines in its dynamic symbol table with global or weak binding and
// default or protected visibility: what another object can bind to. One "(...)" entry on a file
// that cannot be read as such.
std::set<std::string> definedDynamicNames(const std::string& file) {
  // Libraries are looked up in the lib folder beside the executable's folder. A missing file reads
  // as zero bytes and ends in the unreadable entry below, so the set comparison fails and names
  // the path.
  const fs::path path = quenbar::base::executableDir() / ".." / "lib" / file;
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compares sizes instead of adding offset and size, so 64-bit values read from the file cannot
  // wrap. An offset of 2^64-8 with a size of 16 would sum to 8 and pass a naive bound.
  auto fits = [&](std::uint64_t offset, std::uint64_t size) {
    return offset <= bytes.size() && size <= bytes.size() - offset;
  };
  Elf64_Ehdr header{};
  if (!fits(0, sizeof header)) return {"(unreadable " + path.string() + ")"};
  std::memcpy(&header, bytes.data(), sizeof header);
  // Rejects anything but a 64-bit ELF file whose section header entries have the expected size and
  // whose header table lies wholly inside the file.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) ||
      !fits(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr)))
    return {"(not a 64-bit ELF file: " + path.string() + ")"};
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  // Headers and symbols are copied out with memcpy rather than cast in place, since the char
  // buffer gives no alignment for the ELF structures.
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));

  std::set<std::string> names;
  for (const Elf64_Shdr& table : sections) {
    // Only the dynamic symbol table counts; the static one lists names that a loader never binds.
    if (table.sh_type != SHT_DYNSYM) continue;
    // sh_link names the section holding this table's strings, so it must index a real section.
    if (table.sh_link >= sections.size() || table.sh_entsize != sizeof(Elf64_Sym) ||
        !fits(table.sh_offset, table.sh_size))
      return {"(bad dynamic symbol table)"};
    const Elf64_Shdr& strings = sections[table.sh_link];
    if (!fits(strings.sh_offset, strings.sh_size)) return {"(bad dynamic string table)"};
    // A trailing fragment smaller than one entry is ignored.
    for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol{};
      std::memcpy(&symbol, bytes.data() + table.sh_offset + at, sizeof symbol);
      const unsigned binding = ELF64_ST_BIND(symbol.st_info);
      const unsigned visibility = ELF64_ST_VISIBILITY(symbol.st_other);
      // Skips imports (including the null entry at index 0), local symbols, hidden or internal
      // ones, and names outside the string table. GNU unique binding is kept because C++ inline
      // and template static data get that binding, one kind of leak the test looks for.
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) ||
          (visibility != STV_DEFAULT && visibility != STV_PROTECTED) || symbol.st_name >= strings.sh_size)
        continue;
      const char* name = bytes.data() + strings.sh_offset + symbol.st_name;
      // strnlen stops at the end of the table, so a name without a terminator cannot read past it;
      // empty names are dropped.
      const std::size_t length = strnlen(name, strings.sh_size - symbol.st_name);
      if (length > 0) names.emplace(name, length);
    }
  }
  return names;
}

TEST(RecorderLibraryExports, EachFileExportsExactlyItsEntryPoints) {
  const std::set<std::string> bkusb = {"DebugUSBIOctrl",
                                       "DebugUSBInterruptIN",
                                       "TMXBusReset",
                                       "TMXCloseUSBPort",
                                       "TMXConectConfirm",
                                       "TMXDeleteFile",
                                       "TMXGetDeviceFreeSpace",
                                       "TMXGetDeviceInfo",
                                       "TMXGetFileNum",
                                       "TMXGetPictureData",
                                       "TMXGetPictureFileInfoFirst",
                                       "TMXGetPictureFileInfoNext",
                                       "TMXGetPlaybackData",
                                       "TMXGetRecMonitorData",
                                       "TMXGetRecordingData",
                                       "TMXGetVoiceFileInfoFirst",
                                       "TMXGetVoiceFileInfoNext",
                                       "TMXInitUSBPort",
                                       "TMXOpenFile",
                                       "TMXOpenUploadFile",
                                       "TMXReadFile",
                                       "TMXSetCMOSSensorIC",
                                       "TMXSetJPEGEncordIC",
                                       "TMXSetLinkData",
                                       "TMXSetPCTime",
                                       "TMXStartMonitor",
                                       "TMXStartPlayback",
                                       "TMXStartRecording",
                                       "TMXStop",
                                       "TMXWriteFile"};
  const std::set<std::string> kq70usb = {
      "BusResetPH5",     "CloseUSBPort",       "DebugUSBBulkIN",    "DebugUSBBulkOUT",     "DebugUSBInterruptIN",
      "DeletePH5File",   "DownloadDataBase",   "DownloadDataBase2", "GetDSSFileInfoFirst", "GetDSSFileInfoNext",
      "GetDSSFileNum",   "GetDeviceFreeSpace", "GetDeviceInfo",     "GetDeviceInfo2",      "GetEncodeData",
      "GetEncodeDataEx", "GetFolderInfo",      "GetRecoderInfo",    "InitUSBPortEx",       "OpenPH5File",
      "OpenDSSFileUP",   "PlayPH5Ex",          "ReadPH5File",       "SetCOMPower",         "SetPH5Priority",
      "SetFolderInfo",   "SetPCTimeToPH5",     "SetRecoderInfo",    "StartDSSRecording",   "StopPH5",
      "UploadDataBase",  "UploadDataBase2",    "WriteDSSFile"};
  // The size checks catch a duplicated literal, which the set would otherwise fold silently into
  // one entry.
  EXPECT_EQ(bkusb.size(), 30u);
  EXPECT_EQ(kq70usb.size(), 33u);
  // Equality fails on any missing entry point and on any extra export, such as a mangled C++ name.
  EXPECT_EQ(definedDynamicNames("libBKUSB.so"), bkusb);
  EXPECT_EQ(definedDynamicNames("libKQ70USB.so"), kq70usb);
#if QUENBAR_TEST_TMXUSB
  // The driver module: devhost's two entries, nothing else.
  EXPECT_EQ(definedDynamicNames("libTMXUSB.so"),
            (std::set<std::string>{"quenbar_driver_entry", "quenbar_driver_unload"}));
#endif
}

} // namespace

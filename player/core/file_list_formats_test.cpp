// The joined list and the desktop formats: what file managers write decodes to the right local
// paths, what the player writes reads back unchanged, and foreign or malformed entries are left out.
#include "player/core/file_list_formats.h"

#include <gtest/gtest.h>

namespace quenbar::player {
namespace {

using Paths = std::vector<std::string>;

TEST(FileListFormats, JoinedListEndsEachPathAndTheWholeWithNul) {
  EXPECT_EQ(JoinFileList({}), "");
  EXPECT_EQ(JoinFileList({"/a/x.wav", "/b/y.wav"}), std::string("/a/x.wav\0/b/y.wav\0\0", 19));
  const Paths list{"/d/A.WAV", "/d/b.dss", "/d/c"};
  EXPECT_EQ(splitFileList(JoinFileList(list)), list);
  // A list without its closing NUL still splits; nothing after an empty entry is read.
  EXPECT_EQ(splitFileList(std::string("/a\0/b", 5)), (Paths{"/a", "/b"}));
  EXPECT_EQ(splitFileList(std::string("/a\0\0/junk\0", 10)), (Paths{"/a"}));
}

TEST(FileListFormats, CopyStringToBufferNeverWritesPastItsCapacity) {
  char buffer[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  CopyStringToBuffer("abcdefgh", buffer, 4);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(buffer[4], 'x');
  CopyStringToBuffer("ab", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "ab");
  CopyStringToBuffer("ab", buffer, 0); // nothing, not even the terminator
  EXPECT_STREQ(buffer, "ab");
}

TEST(FileListFormats, ForeignDropEffectsCountAsCopy) {
  const std::pair<int, int> cases[] = {{1, 1}, {2, 2}, {4, 4}, {0, 1}, {3, 1}, {7, 1}, {-1, 1}, {0x80000000, 1}};
  for (auto [given, taken] : cases) EXPECT_EQ(normalizeDropEffect(given), taken) << given;
}

TEST(FileListFormats, PlayerPathsRoundTripThroughBothFormats) {
  const Paths paths{"/home/u/録音/20240101/DS0001.WAV", "/tmp/a b%20c#d?.wav", "/tmp/+&=;,'()!*.wav", "/"};
  const std::string uriList = encodeUriList(paths);
  EXPECT_EQ(uriList.substr(0, 17), "file:///home/u/%E");
  EXPECT_EQ(uriList.find(' '), std::string::npos);
  EXPECT_EQ(decodeUriList(uriList), paths);

  for (int effect : {kDropEffectCopy, kDropEffectMove, kDropEffectCopy | kDropEffectMove}) {
    const std::string gnome = encodeGnomeCopiedFiles(effect, paths);
    EXPECT_EQ(gnome.substr(0, gnome.find('\n')), (effect & kDropEffectMove) ? "cut" : "copy");
    GnomeCopiedFiles decoded = decodeGnomeCopiedFiles(gnome);
    EXPECT_EQ(decoded.dropEffect, (effect & kDropEffectMove) ? kDropEffectMove : kDropEffectCopy);
    EXPECT_EQ(decoded.paths, paths);
  }
}

TEST(FileListFormats, PathsNoFileUriCanCarryAreNotWritten) {
  // A relative pseudo path would read back as some other file; line breaks would split the entry.
  const Paths paths{"KQ-70\\DSS_FLDA", "rel/x.wav", "/tmp/a\nb.wav", "/tmp/ok.wav", ""};
  EXPECT_EQ(encodeUriList(paths), "file:///tmp/ok.wav\r\n");
  EXPECT_EQ(encodeGnomeCopiedFiles(kDropEffectCopy, paths), "copy\nfile:///tmp/ok.wav");
}

TEST(FileListFormats, UriListAsFileManagersWriteIt) {
  const std::string text = "# a comment\r\n"
                           "file:///home/u/A.WAV\r\n"
                           "file://localhost/home/u/b%20c.dss\n"
                           "FILE:///home/u/c.mp3\r\n"
                           "  file:///home/u/padded.wav  \r\n"
                           "\r\n"
                           "file:///home/u/%E9%8C%B2%E9%9F%B3.wav";
  EXPECT_EQ(decodeUriList(text), (Paths{"/home/u/A.WAV", "/home/u/b c.dss", "/home/u/c.mp3", "/home/u/padded.wav",
                                        "/home/u/録音.wav"}));
}

TEST(FileListFormats, UrisThatAreNoLocalFileAreLeftOut) {
  const char* rejected[] = {
      "http://example.org/a.wav", // another scheme
      "file://server/share/a.wav", // another host
      "file:relative.wav",        // no absolute path
      "file://",                  // no path at all
      "file:///tmp/a%00b.wav",    // a NUL would cut the path short and name another file
      "file:///tmp/a%0Ab.wav",    // a line break
      "file:///tmp/a%4",          // escape cut off
      "file:///tmp/a%zz.wav",     // not hexadecimal
      "file:///tmp/a.wav?x=1",    // a query is no part of a path
      "smb://host/a.wav",
  };
  for (const char* uri : rejected) {
    EXPECT_EQ(fileUriToPath(uri), "") << uri;
    EXPECT_TRUE(decodeUriList(std::string(uri) + "\r\n").empty()) << uri;
  }
  EXPECT_EQ(decodeUriList("http://x/a\r\nfile:///ok.wav\r\n"), (Paths{"/ok.wav"}));
}

TEST(FileListFormats, GnomeCopiedFilesAsFileManagersWriteIt) {
  GnomeCopiedFiles cut = decodeGnomeCopiedFiles("cut\nfile:///a/x.wav\nfile:///a/y%20z.wav\n");
  EXPECT_EQ(cut.dropEffect, kDropEffectMove);
  EXPECT_EQ(cut.paths, (Paths{"/a/x.wav", "/a/y z.wav"}));

  GnomeCopiedFiles copy = decodeGnomeCopiedFiles("copy\r\nfile:///a/x.wav");
  EXPECT_EQ(copy.dropEffect, kDropEffectCopy);
  EXPECT_EQ(copy.paths, (Paths{"/a/x.wav"}));

  // Without the verb line this is no copied-files list at all (its first URI is not taken as one).
  for (const char* text : {"file:///a/x.wav\nfile:///a/y.wav", "", "link\nfile:///a/x.wav"}) {
    GnomeCopiedFiles none = decodeGnomeCopiedFiles(text);
    EXPECT_EQ(none.dropEffect, kDropEffectNone) << text;
    EXPECT_TRUE(none.paths.empty()) << text;
  }
}

TEST(FileListFormats, RecorderFolderPseudoPathsTravelAsThey) {
  const Paths folders{"KQ-70\\DSS_FLDA", "BK-10\\DSS_FLDS"};
  EXPECT_EQ(decodeRecorderFolders(encodeRecorderFolders(folders)), folders);
  EXPECT_EQ(decodeRecorderFolders(encodeRecorderFolders({"a\nb", "", "KQ-70\\DSS_FLDB"})), (Paths{"KQ-70\\DSS_FLDB"}));
}

} // namespace
} // namespace quenbar::player

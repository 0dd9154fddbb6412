// The Windows file table's paths: the path each kind of name is opened by,
// and maps at paths past MAX_PATH opened and found again.
#include "mapfile/map_io_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "mapfile/map_identity.h"
#include "mapfile/map_io.h"
#include "mapfile/map_name.h"

namespace pakmender {

namespace {

std::wstring CurrentFolder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

TEST(MapOpenPath, EachKindOfName) {
  const std::wstring here = L"\\\\?\\" + CurrentFolder();
  struct Case {
    const char* what;
    std::string path;  // WTF-8, as the command line hands it on
    std::wstring opened;
  };
  const Case cases[] = {
      {"relative", "maps\\a.bsp", here + L"\\maps\\a.bsp"},
      {"relative, with / and ..", "maps/x/../a.bsp", here + L"\\maps\\a.bsp"},
      {"absolute", "C:\\maps\\a.bsp", L"\\\\?\\C:\\maps\\a.bsp"},
      {"absolute, with / and .", "C:/maps/./a.bsp", L"\\\\?\\C:\\maps\\a.bsp"},
      {"a share", "\\\\server\\share\\a.bsp", L"\\\\?\\UNC\\server\\share\\a.bsp"},
      {"a share, with /", "//server/share/a.bsp", L"\\\\?\\UNC\\server\\share\\a.bsp"},
      {"already extended, its .. kept", "\\\\?\\C:\\maps\\..\\a.bsp",
       L"\\\\?\\C:\\maps\\..\\a.bsp"},
      {"unpaired surrogate", "a\xED\xA0\x80z.bsp", here + L"\\a" + wchar_t{0xD800} + L"z.bsp"},
      {"a pair", "\xF0\x9F\x98\x80.bsp", here + L"\\\xD83D\xDE00.bsp"},
      {"Japanese", "\xE3\x83\x9E\xE3\x83\x83\xE3\x83\x97.bsp", here + L"\\\u30DE\u30C3\u30D7.bsp"},
  };
  for (const Case& c : cases) {
    std::wstring opened;
    ASSERT_TRUE(MapOpenPath(c.path.c_str(), &opened)) << c.what;
    EXPECT_EQ(opened, c.opened) << c.what;
  }
  std::wstring opened;
  EXPECT_FALSE(MapOpenPath("a\xFF.bsp", &opened)) << "not WTF-8";
}

// In a fresh folder of the test's own, made the current folder.
class MapFilePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1] = {};
    ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
    before_ = CurrentFolder();
    folder_ = std::wstring(temp) + L"pakmender-paths-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryW(folder_.c_str()));
  }
  void TearDown() override {
    SetCurrentDirectoryW(before_.c_str());
    RemoveDirectoryW(folder_.c_str());
  }

  std::wstring before_;
  std::wstring folder_;
};

// A map whose path is longer than MAX_PATH, opened by a relative path, a
// full path and both extended spellings; the path names it still.
TEST_F(MapFilePaths, OpensPastMaxPath) {
  const std::wstring outer(120, L'd');
  const std::wstring inner = outer + L"\\" + outer;
  ASSERT_TRUE(CreateDirectoryW(outer.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(inner.c_str(), nullptr));
  const std::wstring relative = inner + L"\\" + std::wstring(60, L'm') + L".bsp";
  ASSERT_GT(relative.size(), 300u);
  const std::wstring full = folder_ + L"\\" + relative;
  const std::wstring extended = L"\\\\?\\" + full;
  const HANDLE created = CreateFileW(extended.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(created, "VBSP", 4, &written, nullptr));
  CloseHandle(created);

  const std::wstring paths[] = {relative, full, extended, L"\\??\\" + full};
  const MapIo& io = PlatformMapIo();
  for (const std::wstring& wide : paths) {
    const std::string path(wide.begin(), wide.end());  // ASCII
    MapHandle handle = 0;
    std::string reason;
    ASSERT_EQ(io.open(io.opaque, path.c_str(), &handle, &reason), MapOpenResult::kOpened) << path;
    char bytes[4] = {};
    std::size_t count = 0;
    MapIoError error;
    EXPECT_TRUE(io.read(io.opaque, handle, bytes, sizeof bytes, &count, &error)) << path;
    EXPECT_EQ(count, 4u) << path;
    EXPECT_EQ(std::string(bytes, 4), "VBSP") << path;
    MapFileId id = {};
    ASSERT_TRUE(io.identify(io.opaque, handle, &id)) << path;
    EXPECT_EQ(io.check_path(io.opaque, path.c_str(), id), MapPathCheck::kSameFile) << path;
    EXPECT_TRUE(io.close(io.opaque, handle)) << path;
  }
  EXPECT_TRUE(DeleteFileW(extended.c_str()));
  EXPECT_TRUE(RemoveDirectoryW((L"\\\\?\\" + folder_ + L"\\" + inner).c_str()));
  EXPECT_TRUE(RemoveDirectoryW(outer.c_str()));
}

// The map's name is that of the file the open opens, not the argument's
// last part as typed: trailing dots and blanks, a last "." and a short 8.3
// name all name the map's own file.
TEST_F(MapFilePaths, TheMapNameIsThatOfTheFileOpened) {
  for (const wchar_t* name : {L"de_win2.bsp", L"de_longmapname.bsp"}) {
    const HANDLE created =
        CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    CloseHandle(created);
  }
  wchar_t short_name[MAX_PATH] = {};
  ASSERT_NE(GetShortPathNameW(L"de_longmapname.bsp", short_name, MAX_PATH), 0u);
  const std::wstring short_wide(short_name);
  ASSERT_NE(short_wide, L"de_longmapname.bsp") << "no short name made";
  const struct {
    std::string path;
    const char* name;
  } cases[] = {
      {"de_win2.bsp", "de_win2"},
      {"de_win2.bsp.", "de_win2"},
      {"de_win2.bsp\\.", "de_win2"},
      {"de_win2.bsp. .", "de_win2"},
      {"de_win2.bsp...", "de_win2"},
      {std::string(short_wide.begin(), short_wide.end()), "de_longmapname"},  // ASCII
      {"..\\" +
           std::string(folder_.begin() + static_cast<std::ptrdiff_t>(folder_.rfind(L'\\') + 1),
                       folder_.end()) +
           "\\" + std::string(short_wide.begin(), short_wide.end()),
       "de_longmapname"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MapName(c.path.c_str()), c.name) << c.path;
    // And the same file opens by it.
    const MapIo& io = PlatformMapIo();
    MapHandle handle = 0;
    std::string reason;
    ASSERT_EQ(io.open(io.opaque, c.path.c_str(), &handle, &reason), MapOpenResult::kOpened)
        << c.path;
    EXPECT_TRUE(io.close(io.opaque, handle));
  }
  EXPECT_TRUE(DeleteFileW(L"de_win2.bsp"));
  EXPECT_TRUE(DeleteFileW(L"de_longmapname.bsp"));
}

// The path check's answers: the same file while it stays at the path;
// another file, or nothing, where another takes the path, where it is
// removed, or where a folder on the path is gone; and a path that cannot
// be examined, for a name no file can have.
TEST_F(MapFilePaths, ThePathCheckSAnswers) {
  auto create = [](const wchar_t* name, const char* bytes) {
    const HANDLE created =
        CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(created, bytes, 4, &written, nullptr));
    CloseHandle(created);
  };
  create(L"map.bsp", "VBSP");
  const MapIo& io = PlatformMapIo();
  MapHandle handle = 0;
  std::string reason;
  ASSERT_EQ(io.open(io.opaque, "map.bsp", &handle, &reason), MapOpenResult::kOpened);
  MapFileId id = {};
  ASSERT_TRUE(io.identify(io.opaque, handle, &id));
  EXPECT_EQ(io.check_path(io.opaque, "map.bsp", id), MapPathCheck::kSameFile);
  EXPECT_TRUE(io.close(io.opaque, handle));
  // Still the same file once it is closed.
  EXPECT_EQ(io.check_path(io.opaque, "map.bsp", id), MapPathCheck::kSameFile);

  create(L"other.bsp", "VBSP");
  ASSERT_TRUE(MoveFileExW(L"other.bsp", L"map.bsp", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(io.check_path(io.opaque, "map.bsp", id), MapPathCheck::kOtherOrNone);
  ASSERT_TRUE(DeleteFileW(L"map.bsp"));
  EXPECT_EQ(io.check_path(io.opaque, "map.bsp", id), MapPathCheck::kOtherOrNone);
  EXPECT_EQ(io.check_path(io.opaque, "gone\\map.bsp", id), MapPathCheck::kOtherOrNone);
  // A path that is not WTF-8 cannot even be spelled to the system.
  EXPECT_EQ(io.check_path(io.opaque, "map\xFF.bsp", id), MapPathCheck::kNotExamined);
}

}  // namespace

}  // namespace pakmender

#include "mapfile/extended_path.h"

#include <gtest/gtest.h>

#include <string>

#include "text/wtf8.h"

namespace pakmender {

namespace {

TEST(ExtendedLengthPath, PutsEachKindOfFullPathInTheForm) {
  struct Case {
    std::u16string full_path;
    std::u16string extended;
  };
  const Case cases[] = {
      // A drive, in either letter case.
      {u"C:\\maps\\de_dust.bsp", u"\\\\?\\C:\\maps\\de_dust.bsp"},
      {u"z:\\tmp\\a.bsp", u"\\\\?\\z:\\tmp\\a.bsp"},
      // A share.
      {u"\\\\server\\share\\maps\\a.bsp", u"\\\\?\\UNC\\server\\share\\maps\\a.bsp"},
      // Already in the form, as a file or as a share, or in the object
      // manager's spelling: as it is.
      {u"\\\\?\\C:\\maps\\a.bsp", u"\\\\?\\C:\\maps\\a.bsp"},
      {u"\\\\?\\UNC\\server\\share\\a.bsp", u"\\\\?\\UNC\\server\\share\\a.bsp"},
      {u"\\??\\C:\\maps\\a.bsp", u"\\??\\C:\\maps\\a.bsp"},
      // A device has no such form.
      {u"\\\\.\\NUL", u"\\\\.\\NUL"},
      // An unpaired surrogate is a unit like any other.
      {std::u16string(u"C:\\a") + char16_t{0xD800} + u".bsp",
       std::u16string(u"\\\\?\\C:\\a") + char16_t{0xD800} + u".bsp"},
      // Not a full path at all: as it is.
      {u"maps\\a.bsp", u"maps\\a.bsp"},
      {u"1:\\a.bsp", u"1:\\a.bsp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtendedLengthPath(c.full_path), c.extended) << EncodeWtf8(c.full_path);
  }
}

TEST(IsDeviceFormDrivePath, TellsADriveSFileFromADevice) {
  struct Case {
    std::u16string path;
    bool drive_path;
  };
  const Case cases[] = {
      // A drive's file or folder, in either letter case.
      {u"\\\\.\\C:\\maps\\x.bsp", true},
      {u"\\\\.\\z:\\tmp", true},
      // Its root folder.
      {u"\\\\.\\C:\\", true},
      // The volume itself, and devices.
      {u"\\\\.\\C:", false},
      {u"\\\\.\\COM9", false},
      {u"\\\\.\\CON", false},
      {u"\\\\.\\nul", false},
      {u"\\\\.\\pipe\\x", false},
      {u"\\\\.\\1:\\a.bsp", false},
      {u"\\\\.\\", false},
      // Not the device form.
      {u"C:\\maps\\x.bsp", false},
      {u"\\\\?\\C:\\maps\\x.bsp", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDeviceFormDrivePath(c.path), c.drive_path) << EncodeWtf8(c.path);
  }
}

}  // namespace

}  // namespace pakmender

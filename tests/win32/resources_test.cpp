// The resources a Windows executable of ours carries: the icon group 32512 with
// its six images, the version block, and the common-controls manifest. They
// are read from the program file itself, loaded as data, the way Explorer and
// the system's loader find them.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "platform/win32/wide_text.h"

namespace kova::testing {
namespace {

// The program whose resources are checked: this test program, which links
// the same resource object as the application.
std::wstring checked_program() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, length);
}

class ProgramResources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = ::LoadLibraryExW(checked_program().c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { ::FreeLibrary(module_); }

  std::string resource(LPCWSTR name, LPCWSTR type) const {
    HRSRC found = ::FindResourceW(module_, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = ::LoadResource(module_, found);
    const auto* data = static_cast<const char*>(::LockResource(loaded));
    return std::string(data, ::SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
struct IconGroupHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
struct IconGroupEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(ProgramResources, IconGroup32512HoldsSixSizesAt32Bits) {
  const std::string group = resource(MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_GE(group.size(), sizeof(IconGroupHeader));
  IconGroupHeader header;
  std::memcpy(&header, group.data(), sizeof header);
  EXPECT_EQ(header.type, 1);
  ASSERT_EQ(header.count, 6);
  ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(IconGroupEntry));
  std::vector<int> sizes;
  for (int i = 0; i < header.count; ++i) {
    IconGroupEntry entry;
    std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
    EXPECT_EQ(entry.width, entry.height);
    EXPECT_EQ(entry.bit_count, 32);
    sizes.push_back(entry.width == 0 ? 256 : entry.width);  // 0 stands for 256
    // Each image the group names is there, of the size the group gives.
    EXPECT_EQ(resource(MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3)).size(), entry.bytes);  // RT_ICON
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128, 256}));
  // The system finds it as an application icon too.
  EXPECT_NE(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, 32, 32, 0), nullptr);
}

TEST_F(ProgramResources, VersionBlockNamesTheApplication) {
  const std::wstring program = checked_program();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_GT(size, 0U);
  std::vector<char> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(program.c_str(), 0, size, block.data()));

  struct Translation {
    WORD language;
    WORD code_page;
  };
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, sizeof(Translation));
  EXPECT_EQ(static_cast<Translation*>(value)->language, 0x0000);
  EXPECT_EQ(static_cast<Translation*>(value)->code_page, 0x04b0);

  const struct {
    const wchar_t* key;
    const char* text;
  } strings[] = {
      {L"CompanyName", "kovabackup"}, {L"FileDescription", "KovaBackup"}, {L"FileVersion", "1.1.2"},
      {L"ProductName", "KovaBackup"}, {L"ProductVersion", "1.1.2"},
  };
  for (const auto& s : strings) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\000004b0\\") + s.key;
    ASSERT_TRUE(::VerQueryValueW(block.data(), key.c_str(), &value, &length)) << s.text;
    EXPECT_EQ(platform::win32::from_wide(static_cast<const wchar_t*>(value)), s.text);
  }
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", &value, &length));
  const auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwFileVersionMS, (1U << 16) | 1U);
  EXPECT_EQ(fixed->dwFileVersionLS, 2U << 16);
}

TEST_F(ProgramResources, ManifestAsksForCommonControlsVersion6) {
  const std::string manifest = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find("processorArchitecture=\"*\""), std::string::npos);
  EXPECT_NE(manifest.find("language=\"*\""), std::string::npos);
}

}  // namespace
}  // namespace kova::testing

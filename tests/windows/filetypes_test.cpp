// The file-type keys under HKEY_CURRENT_USER\Software\Classes, and the
// command line's unregister option, under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "win32ui/cmdline.h"
#include "win32ui/filetypes.h"
#include "base/utf.h"

namespace {

// Opens the key for reading and never creates it, so that asking cannot make the answer true. A
// refused open counts as absent too.
bool KeyExists(const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The key's default value, or "<none>".
std::wstring DefaultValue(const std::wstring& path)
{
    wchar_t value[1024] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS)
        return L"<none>";
    return value;
}

const std::wstring kApplication = L"Software\\Classes\\Tervak.Application";
// Built from kApplication while the program starts, so it has to stay below it.
const std::wstring kIcon = kApplication + L"\\DefaultIcon";
const std::wstring kDocument = L"Software\\Classes\\Tervak.Document.1";

// The registry outlives the program, so the keys are deleted before each test as well as after it:
// a run that broke off leaves nothing for the next. Deleting a key that is not there fails, and
// that result is ignored.
class FileTypesTest : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    void Clean()
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, kApplication.c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, kDocument.c_str());
    }
};

TEST_F(FileTypesTest, RegisterWritesTheModulePathAsTheIcon)
{
    const std::wstring module = ModulePath();
    ASSERT_FALSE(module.empty());
    EXPECT_NE(module.find(L"filetypes_test.exe"), std::wstring::npos);
    RegisterFileTypes(module);
    EXPECT_TRUE(KeyExists(kApplication));
    EXPECT_EQ(DefaultValue(kIcon), module);
    EXPECT_FALSE(KeyExists(kDocument)) << "registering does not describe the document type";
    // Again: the same value, no error.
    RegisterFileTypes(L"C:\\Program Files\\Tervak\\tervak.exe");
    EXPECT_EQ(DefaultValue(kIcon), L"C:\\Program Files\\Tervak\\tervak.exe");
}

TEST_F(FileTypesTest, UnregisterRemovesBothKeysAndLeavesAnEmptyDocumentKey)
{
    RegisterFileTypes(L"C:\\tervak.exe");
    // Registering leaves the document key out, so the test makes it by hand. Creating the subkey
    // creates its parent as well.
    HKEY document_icon = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (kDocument + L"\\DefaultIcon").c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &document_icon, nullptr),
              ERROR_SUCCESS);
    // Closed before unregistering, because a deleted key stays half alive while a handle to it is
    // open.
    RegCloseKey(document_icon);

    UnregisterFileTypes();
    EXPECT_FALSE(KeyExists(kIcon));
    EXPECT_FALSE(KeyExists(kApplication));
    EXPECT_FALSE(KeyExists(kDocument + L"\\DefaultIcon"));
    EXPECT_TRUE(KeyExists(kDocument));

    // With nothing there: no failure, and the document key is made empty.
    Clean();
    UnregisterFileTypes();
    EXPECT_FALSE(KeyExists(kApplication));
    EXPECT_TRUE(KeyExists(kDocument));
}

TEST(CommandLineTest, UnregisterOptionOverItsOwnLengthInAnyCase)
{
    struct Case {
        std::vector<std::string> arguments;
        bool unregister;
    };
    // An option is "-" or "/" and at least one letter, and those letters must begin the word
    // "unregister" in any case. "/Unreg" matches over its five letters; "-unregisterx" is one
    // letter too long. The option may stand at any place in the list.
    const Case cases[] = {
        {{}, false},
        {{"-unregister"}, true},
        {{"/UNREGISTER"}, true},
        {{"-u"}, true},
        {{"/Unreg"}, true},
        {{"-unregisterx"}, false},
        {{"unregister"}, false},  // a name, not an option
        {{"-"}, false},
        {{"/"}, false},
        {{"C:\\Firmware", "-UnRegister"}, true},
        {{"/srv/unregister"}, false},  // a path with "/" is a name
        {{"-x", "/u"}, true},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments)
            shown += argument + " ";
        EXPECT_EQ(WantsUnregister(c.arguments), c.unregister) << shown;
    }
}

TEST(CommandLineTest, FolderIsTheFirstName)
{
    // Options are passed over and later names ignored, so "D:\x" is not returned. With options
    // alone the folder is empty.
    EXPECT_EQ(FolderArgument({"-unregister", "C:\\Firmware", "D:\\x"}), "C:\\Firmware");
    EXPECT_EQ(FolderArgument({"/u"}), "");
    EXPECT_EQ(FolderArgument({"/srv/firmware"}), "/srv/firmware");
}

// CTest starts this program with the arguments "/u" and "C:\Maschine ä".
TEST(CommandLineTest, ArgumentsComeInUtf8WithoutTheProgramName)
{
    const std::vector<std::string> arguments = CommandArguments();
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0], "/u");
    // The last letter is two bytes in UTF-8, so the argument is 14 bytes long for 13 characters; a
    // single byte here would mean the ANSI code page was used.
    EXPECT_EQ(arguments[1], "C:\\Maschine \xc3\xa4");
    EXPECT_TRUE(WantsUnregister(arguments));
    EXPECT_EQ(FolderArgument(arguments), arguments[1]);
}

}  // namespace

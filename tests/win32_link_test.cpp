// The Win32 serial link where no device is needed: a port that does not exist, a closed link,
// the port list read from the registry, and what a USB device's instance id says of an adapter.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "link/ComPort.h"
#include "link/ports/win32_adapter.h"
#include "link/ports/win32_port_list.h"

namespace lumara {
namespace {

// Never a serial port on any machine: the open goes to "\\.\" + this name and finds nothing.
constexpr const char* kNoSuchPort = "LUMARA-NO-SUCH-PORT";

TEST(Win32ComPortTest, DefaultPortIsCom1) {
    EXPECT_EQ(DefaultPortName(), "COM1");
}

// FAIL() returns from the test body instead of throwing, so an open that succeeds is reported here
// and never reaches the catch. An exception of a type the catch doesn't name escapes the body, and
// the framework counts that as a failure too.
TEST(Win32ComPortTest, PortThatDoesNotExistLeavesTheLinkClosed) {
    const auto link = MakeComPort(kNoSuchPort);
    try {
        link->Open();
        FAIL() << "opened " << kNoSuchPort;
    } catch (const EComPortExt& e) {
        EXPECT_EQ(e.Code(), ERROR_FILE_NOT_FOUND);
        // rfind with a start of 0 can match only at the beginning, which makes it a prefix test.
        // The size check then demands some text after the colon.
        const std::string head = std::string("Не удалось открыть порт ") + kNoSuchPort + ": ";
        EXPECT_EQ(e.Message().rfind(head, 0), 0u) << e.Message();
        EXPECT_GT(e.Message().size(), head.size()) << "no reason given";
        // Which ending appears depends on the machine running the test, so either the list of its
        // ports or the note that there are none will do.
        const bool namesPorts =
            e.Message().find(". Есть порты: ") != std::string::npos ||
            e.Message().find(". Последовательных портов не найдено") != std::string::npos;
        EXPECT_TRUE(namesPorts) << e.Message();
    }
    EXPECT_FALSE(link->Connected());
}

TEST(Win32ComPortTest, ClosedLinkSendsNothingAndRefusesToRaiseLines) {
    const auto link = MakeComPort(kNoSuchPort);
    const std::uint8_t block[] = {0x00, 0x01, 0xFF};
    // Purge and Close carry no expectation, yet they are under test: an exception from either on a
    // link that was never opened would fail the case.
    link->Purge();
    EXPECT_THROW(link->SendBlock(block), EComPortExt);
    EXPECT_THROW(link->RaiseDtrRts(), EComPortExt);
    link->Close();
    EXPECT_FALSE(link->Connected());
}

TEST(Win32ComPortTest, SetPortOnAClosedLinkOnlyStoresTheName) {
    const auto link = MakeComPort("COM1");
    link->SetPort(kNoSuchPort);
    EXPECT_EQ(link->Port(), kNoSuchPort);
    EXPECT_FALSE(link->Connected());
}

// --- The port list ------------------------------------------------------------------------------

// A key of its own under HKEY_CURRENT_USER, laid out as SERIALCOMM, removed with the fixture.
class SerialCommKeyTest : public ::testing::Test {
protected:
    // The random suffix keeps runs at the same time out of each other's key. A volatile key is
    // held in memory only, so one left by a run that crashed doesn't outlast the user's loaded
    // registry hive. EXPECT is used because the ASSERT macros return from the function, which a
    // constructor doesn't allow.
    SerialCommKeyTest()
        : m_subKey(L"Software\\lumara-test-" + std::to_wstring(std::random_device()())) {
        EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, m_subKey.c_str(), 0, nullptr,
                                    REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &m_key, nullptr),
                  ERROR_SUCCESS);
    }
    // RegDeleteKeyW refuses a key that has subkeys, so the tests must store values only under this
    // one.
    ~SerialCommKeyTest() override {
        ::RegCloseKey(m_key);
        ::RegDeleteKeyW(HKEY_CURRENT_USER, m_subKey.c_str());
    }

    // The registry takes the size in bytes, and wchar_t has two here: "COM12" is 12 bytes with its
    // NUL and 10 without. A failed ASSERT leaves this helper only; the calling test goes on.
    void SetString(const wchar_t* name, const std::wstring& data, bool withNul = true) {
        const auto size = static_cast<DWORD>((data.size() + (withNul ? 1 : 0)) * sizeof(wchar_t));
        ASSERT_EQ(::RegSetValueExW(m_key, name, 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(data.c_str()), size),
                  ERROR_SUCCESS);
    }
    std::vector<TPortInfo> Read() { return ReadSerialCommKey(HKEY_CURRENT_USER, m_subKey); }

    std::wstring m_subKey;
    HKEY m_key = nullptr;
};

// The registry promises no order for a key's values, so the names are sorted before they are
// compared.
std::vector<std::string> Names(const std::vector<TPortInfo>& ports) {
    std::vector<std::string> names;
    for (const auto& port : ports) {
        names.push_back(port.name);
    }
    SortPortNames(names);
    return names;
}

TEST_F(SerialCommKeyTest, EveryStringValueIsAPortNamedByItsData) {
    SetString(L"\\Device\\Serial0", L"COM1");
    SetString(L"\\Device\\Serial1", L"COM2");
    SetString(L"\\Device\\VCP0", L"COM10");
    const auto ports = Read();
    // The order is that of text, not of port numbers: COM10 comes before COM2 because '1' is less
    // than '2' at the fourth character.
    EXPECT_EQ(Names(ports), (std::vector<std::string>{"COM1", "COM10", "COM2"}));
    for (const auto& port : ports) {
        if (port.name == "COM10") {
            EXPECT_EQ(port.description, "\\Device\\VCP0");
        }
    }
}

TEST_F(SerialCommKeyTest, OtherTypesAndEmptyNamesArePassedOver) {
    SetString(L"\\Device\\Serial0", L"COM3");
    SetString(L"\\Device\\Serial1", L"");
    const DWORD number = 5;
    // Skipped for its type, while Serial1 above is a proper string skipped for being empty.
    ASSERT_EQ(::RegSetValueExW(m_key, L"\\Device\\Serial2", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&number), sizeof(number)),
              ERROR_SUCCESS);
    EXPECT_EQ(Names(Read()), std::vector<std::string>{"COM3"});
}

TEST_F(SerialCommKeyTest, DataStoredWithoutItsNulIsReadWhole) {
    // A reader that took the last character for a NUL and dropped it would return COM1 here.
    SetString(L"\\Device\\Serial0", L"COM12", false);
    EXPECT_EQ(Names(Read()), std::vector<std::string>{"COM12"});
}

// An adapter plugged in while the list is read: its value is longer, in name and in data, than
// any the key held when its sizes were taken.
TEST_F(SerialCommKeyTest, PortAppearingWhileTheKeyIsReadDoesNotFailTheList) {
    SetString(L"\\Device\\Serial0", L"COM1");
    // The callback adds a value with a 50-character name and 26 bytes of data, where the sizes
    // taken before it allowed for 15 characters and 10 bytes. Buffers of those sizes alone can't
    // hold it.
    const auto ports = ReadSerialCommKey(HKEY_CURRENT_USER, m_subKey, [this] {
        SetString(L"\\Device\\USBSER000-a-driver-with-a-long-device-name", L"COM123456789");
    });
    EXPECT_EQ(Names(ports), (std::vector<std::string>{"COM1", "COM123456789"}));
}

TEST_F(SerialCommKeyTest, KeyThatDoesNotExistListsNoPort) {
    EXPECT_TRUE(ReadSerialCommKey(HKEY_CURRENT_USER, m_subKey + L"\\absent").empty());
}

// This reads the real machine, so it also passes with no ports at all. The sizes are asserted
// first because the loop indexes both lists by the same i.
TEST(Win32PortListTest, ListIsSortedAndDescribedInTheSameOrder) {
    const auto names = ListSerialPorts();
    auto sorted = names;
    SortPortNames(sorted);
    EXPECT_EQ(names, sorted);
    const auto described = DescribeSerialPorts();
    ASSERT_EQ(described.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(described[i].name, names[i]);
        EXPECT_FALSE(described[i].description.empty()) << names[i];
    }
}

// --- The adapter behind a port
// --------------------------------------------------------------------

struct TInstanceIdCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    const char* id;
    TAdapterInfo adapter;
};

class AdapterOfUsbInstanceIdTest : public ::testing::TestWithParam<TInstanceIdCase> {};

TEST_P(AdapterOfUsbInstanceIdTest, GivesTheIdsAndTheSerialNumberWhereTheIdHasThem) {
    EXPECT_EQ(AdapterOfUsbInstanceId(GetParam().id), GetParam().adapter);
}

// An empty adapter means the id told nothing. Hexadecimal ids come out in lower case, 1A86 as
// 1a86. In "5&2F1C2B3&0&2" the ampersand as second character marks an instance part generated by
// Windows for a device without a serial number, so only the two ids are kept. The composite
// device's interface, the '+' form of another bus and 04G3, with its G, give nothing at all, not
// even the parts that could be read.
INSTANTIATE_TEST_SUITE_P(
    Ids, AdapterOfUsbInstanceIdTest,
    ::testing::Values(
        TInstanceIdCase{"WithSerial",
                        "USB\\VID_0403&PID_6001\\A10KZ3",
                        {"0403", "6001", std::nullopt, std::nullopt, "A10KZ3"}},
        TInstanceIdCase{"LowerCaseHexAndCaseOfTheBus",
                        "usb\\Vid_1A86&Pid_7523\\5&2F1C2B3&0&2",
                        {"1a86", "7523", std::nullopt, std::nullopt, std::nullopt}},
        TInstanceIdCase{
            "InterfaceOfACompositeDevice", "USB\\VID_2341&PID_0043&MI_00\\6&3A4B5C&0&0000", {}},
        TInstanceIdCase{"BusDriverOfTheMaker", "FTDIBUS\\VID_0403+PID_6001+A10KZ3A\\0000", {}},
        TInstanceIdCase{"OnBoardUart", "ACPI\\PNP0501\\1", {}},
        TInstanceIdCase{"IdsThatAreNotHexadecimal", "USB\\VID_04G3&PID_6001\\A10KZ3", {}},
        TInstanceIdCase{"Empty", "", {}}),
    [](const auto& row) { return std::string(row.param.name); });

// --- The device a port name leads to -------------------------------------------------------------

struct TPortDeviceCase {
    const char* name;
    const char* first;
    const char* second;
    bool same;

    // Found by the test framework through argument-dependent lookup; without it a failure would
    // print the bytes of the struct.
    friend void PrintTo(const TPortDeviceCase& c, std::ostream* out) { *out << c.name; }
};

class PortDeviceTest : public ::testing::TestWithParam<TPortDeviceCase> {};

// The system takes a COM port's name in any case, and with "\\.\" before it.
TEST_P(PortDeviceTest, NamesOfOnePortAreOneDevice) {
    // Only equality is checked, so the form PortDevice returns is left free. The COM5 and COM15
    // row keeps a function that maps every name to one device from passing.
    const TPortDeviceCase& c = GetParam();
    EXPECT_EQ(PortDevice(c.first) == PortDevice(c.second), c.same)
        << PortDevice(c.first) << " / " << PortDevice(c.second);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PortDeviceTest,
    ::testing::Values(TPortDeviceCase{"OtherCase", "COM5", "com5", true},
                      TPortDeviceCase{"DeviceNamespace", "\\\\.\\COM5", "COM5", true},
                      TPortDeviceCase{"DeviceNamespaceInOtherCase", "\\\\.\\com5", "Com5", true},
                      TPortDeviceCase{"TwoPorts", "COM5", "COM15", false}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace lumara

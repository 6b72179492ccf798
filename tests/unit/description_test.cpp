// Reading and applying window descriptions: every fault is reported once, with its line.
#include "description.h"
#include "forms.h"
#include "null_platform.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A form class just large enough to be described: a label, a button and a handler for the button.
// Whatever a description sets on it can be read straight back through these members.
class TfrmProbe : public TForm {
public:
    // Both pointers start null, so a non-null value after a description has been applied can only
    // come from the binding of controls to fields by name.
    TLabel* lblA = nullptr;
    TButton* btnB = nullptr;
    // The sender is ignored. Counting calls, rather than setting a flag, lets a test tell one
    // click from several.
    void btnBClick(TObject*) { ++clicks; }

    using TForm::TForm;
    static const TMetaClass& ClassInfo();
    int clicks = 0;
};

} // namespace

// Only names listed here can be matched by a description, and fields are kept apart from methods:
// a control named btnBClick or a handler named lblA is refused. clicks is left out, so no
// description can refer to it. Publishing a further field would make every description that lacks
// a control for it faulty, kGood included.
PL_PUBLISHED_CLASS(TfrmProbe, PUBLISHED(lblA), PUBLISHED(btnB), PUBLISHED(btnBClick));

namespace {

constexpr const char* kGood = R"(window TfrmProbe
    Caption = "Probe \"quoted\" \\ text" # a comment after a value
    ClientWidth = 200
TLabel lblA
    Left = 5
TButton btnB
    OnClick = btnBClick
)";

// Takes a text through both stages, reading and applying, and keeps the result for a test to
// inspect. The first stage to fail leaves its fault in error. form stays null if reading failed,
// but is set if only applying did, so error has to be checked before form is used.
struct Applied {
    TApplication app;
    TForm* form = nullptr;
    pl::DescriptionError error;

    explicit Applied(const std::string& text) {
        // The application gets its platform before any form is created in it.
        app.Initialize(std::make_unique<pl::null::NullPlatform>());
        pl::FormDescription d;
        error = pl::ReadDescription(text, d);
        // An error converts to true when it holds a fault. Stopping here keeps a half-read
        // description from being applied and the reader's fault from being overwritten.
        if (error) return;
        // The probe is created whatever class the text names. A header for another class, such as
        // TfrmOther, is therefore left for ApplyDescription to refuse.
        form = app.InsertComponent(TfrmProbe::ClassInfo().create(&app));
        error = pl::ApplyDescription(d, TfrmProbe::ClassInfo(), *form);
    }
};

TEST(Description, GoodOneBindsFieldsAndHandler) {
    Applied a(kGood);
    // Has to be fatal: after a reading fault form is null and the next line would dereference it.
    ASSERT_FALSE(a.error) << a.error.line << ": " << a.error.message;
    // The cast holds because Applied creates its form from TfrmProbe's own class information.
    auto& form = static_cast<TfrmProbe&>(*a.form);
    EXPECT_EQ(form.Caption, "Probe \"quoted\" \\ text");
    EXPECT_EQ(form.ClientWidth, 200);
    ASSERT_NE(form.lblA, nullptr);
    ASSERT_NE(form.btnB, nullptr);
    EXPECT_EQ(form.lblA->Name, "lblA");
    EXPECT_EQ(form.lblA->Left(), 5);
    // Checked first because the next line calls the handler through this same member.
    ASSERT_TRUE(form.btnB->OnClick);
    // Calls the handler as a click would. The count starts at 0, so exactly 1 also shows that
    // applying the description did not call it.
    form.btnB->OnClick(form.btnB);
    EXPECT_EQ(form.clicks, 1);
}

// The two written texts are compared with each other, not with kGood, whose comment is gone after
// the first reading.
TEST(Description, WrittenFormReadsBackTheSame) {
    pl::FormDescription d, again;
    ASSERT_FALSE(pl::ReadDescription(kGood, d));
    std::string written = pl::WriteDescription(d);
    EXPECT_EQ(written.find('#'), std::string::npos);
    ASSERT_FALSE(pl::ReadDescription(written, again));
    EXPECT_EQ(pl::WriteDescription(again), written);
}

// Data and file values: a build resolves a file into data, which is written and read back
// byte for byte.
TEST(Description, FileValuesBecomeData) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    auto dir = std::filesystem::temp_directory_path() / ("desc-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "assets");
    // The length is given because the fifth byte is zero: without it the string would end after
    // the four bytes 89 50 4E 47.
    const std::string bytes("\x89PNG\0\xFF", 6);
    // The temporary stream closes at the end of the statement, so the bytes are on disk before
    // ResolveFiles reads them.
    std::ofstream(dir / "assets/p.bin", std::ios::binary) << bytes;

    pl::FormDescription d;
    ASSERT_FALSE(pl::ReadDescription("window TfrmProbe\n  Caption = file \"assets/p.bin\"\n", d));
    // Reading only records the path. The file is not opened until ResolveFiles, which replaces the
    // value in place.
    EXPECT_EQ(d.window.settings[0].value.type, pl::Value::Type::File);
    ASSERT_FALSE(pl::ResolveFiles(d, dir.string()));
    // Refers into d, so d must stay unchanged until the last comparison with v.
    const pl::Value& v = d.window.settings[0].value;
    EXPECT_EQ(v.type, pl::Value::Type::Bytes);
    EXPECT_EQ(std::string(v.bytes.begin(), v.bytes.end()), bytes);

    std::string written = pl::WriteDescription(d);
    // Two upper-case digits a byte, in order: 89 50 4E 47 00 FF.
    EXPECT_NE(written.find("{89504E4700FF}"), std::string::npos) << written;
    pl::FormDescription again;
    ASSERT_FALSE(pl::ReadDescription(written, again));
    EXPECT_EQ(again.window.settings[0].value.bytes, v.bytes);

    pl::FormDescription missing;
    // Reading succeeds although the file does not exist.
    ASSERT_FALSE(
        pl::ReadDescription("window TfrmProbe\n\n  Caption = file \"nope.png\"\n", missing));
    pl::DescriptionError e = pl::ResolveFiles(missing, dir.string());
    EXPECT_EQ(e.line, 3);
    EXPECT_EQ(e.message, "Caption: cannot read \"nope.png\"");
    std::filesystem::remove_all(dir);
}

struct Fault {
    const char* text;
    // Counted from 1. A repeated item is reported at its second appearance, with the first one's
    // line in the message; a published field without a control is reported at the window header.
    int line;
    const char* message;
};

// Each description is kGood's shape with one fault.
const Fault kFaults[] = {
    {"", 1, "the description must begin with 'window <class>'"},
    {"TLabel lblA\n", 1, "the description must begin with 'window <class>'"},
    {"    Left = 1\nwindow TfrmProbe\n", 1, "a setting before the 'window' header"},
    {"window TfrmProbe\nwindow TfrmProbe\n", 2, "a second 'window' header"},
    {"window\n", 1, "expected a header: 'window <class>' or '<kind> <name>'"},
    {"window TfrmProbe extra\n", 1, "expected a header: 'window <class>' or '<kind> <name>'"},
    {"window TfrmOther\nTLabel lblA\nTButton btnB\n", 1, "describes TfrmOther, not TfrmProbe"},
    {"window TfrmProbe\nTLable lblA\nTButton btnB\n", 2, "unknown kind 'TLable'"},
    {"window TfrmProbe\nTLabel lblA\n  Colour = clWhite\nTButton btnB\n", 3,
     "TLabel has no setting 'Colour'"},
    {"window TfrmProbe\n  Left = 3\nTLabel lblA\nTButton btnB\n", 2,
     "window has no setting 'Left'"},
    {"window TfrmProbe\nTLabel lblA\n  Left = abc\nTButton btnB\n", 3,
     "Left: expected a whole number"},
    {"window TfrmProbe\nTLabel lblA\n  Left = 99999999999999999999\nTButton btnB\n", 3,
     "Left: expected a whole number"},
    {"window TfrmProbe\nTLabel lblA\n  Left = 40000\nTButton btnB\n", 3,
     "Left: must lie between -32767 and 32767"},
    {"window TfrmProbe\nTLabel lblA\nTButton btnB\n  Width = -1\n", 4,
     "Width: must lie between 0 and 32767"},
    {"window TfrmProbe\n  Caption = 12\nTLabel lblA\nTButton btnB\n", 2,
     "Caption: expected a string in double quotes"},
    {"window TfrmProbe\n  Caption = \"open\nTLabel lblA\nTButton btnB\n", 2,
     "Caption: unterminated string"},
    {"window TfrmProbe\n  Caption = \"a\\n\"\nTLabel lblA\nTButton btnB\n", 2,
     "Caption: unknown escape '\\n'"},
    {"window TfrmProbe\n  Caption = \"a\" \"b\"\nTLabel lblA\nTButton btnB\n", 2,
     "Caption: unexpected text after the value"},
    // Text is UTF-8: a Latin-1 letter, a sequence cut short, an encoded surrogate.
    {"window TfrmProbe\nTLabel lblA\n  Caption = \"Pr\xEA"
     "t\"\nTButton btnB\n",
     3, "Caption: the string is not UTF-8"},
    {"window TfrmProbe\n  Caption = \"caf\xC3\"\nTLabel lblA\nTButton btnB\n", 2,
     "Caption: the string is not UTF-8"},
    {"window TfrmProbe\n  Font.Name = \"\xED\xA0\x80\"\nTLabel lblA\nTButton btnB\n", 2,
     "Font.Name: the string is not UTF-8"},
    {"window TfrmProbe\n  Caption\nTLabel lblA\nTButton btnB\n", 2,
     "expected a setting: '<name> = <value>'"},
    {"window TfrmProbe\n  Caption =\nTLabel lblA\nTButton btnB\n", 2,
     "Caption: expected a value after '='"},
    {"window TfrmProbe\n  Caption = {41}\nTLabel lblA\nTButton btnB\n", 2,
     "Caption: expected a string in double quotes"},
    {"window TfrmProbe\n  Caption = {4}\nTLabel lblA\nTButton btnB\n", 2,
     "Caption: data needs two hexadecimal digits a byte"},
    {"window TfrmProbe\n  Caption = {4G}\nTLabel lblA\nTButton btnB\n", 2,
     "Caption: data holds something other than digits 0-9 and A-F"},
    {"window TfrmProbe\n  Caption = {41\nTLabel lblA\nTButton btnB\n", 2,
     "Caption: data without its closing '}'"},
    {"window TfrmProbe\n  Caption = file \"x.txt\"\nTLabel lblA\nTButton btnB\n", 2,
     "Caption: expected a string in double quotes"},
    {"window TfrmProbe\n  Color = clPink\nTLabel lblA\nTButton btnB\n", 2,
     "Color: expected one of clBlack, clWhite, clNavy, clWindowText, clBtnFace, clBtnText, "
     "clBtnHighlight, cl3DLight, clBtnShadow, cl3DDkShadow, clWindowFrame"},
    {"window TfrmProbe\n  BorderIcons = [biSystemMenu, biHelp]\nTLabel lblA\nTButton btnB\n", 2,
     "BorderIcons: 'biHelp' is not one of the set's names"},
    {"window TfrmProbe\n  BorderIcons = [biSystemMenu\nTLabel lblA\nTButton btnB\n", 2,
     "BorderIcons: expected ',' or ']' in the set"},
    {"window TfrmProbe\n  BorderIcons = biSystemMenu\nTLabel lblA\nTButton btnB\n", 2,
     "BorderIcons: expected a set such as [biSystemMenu]"},
    {"window TfrmProbe\n  Font.Name = \"\"\nTLabel lblA\nTButton btnB\n", 2,
     "Font.Name: must not be empty"},
    {"window TfrmProbe\n  AutoScroll = maybe\nTLabel lblA\nTButton btnB\n", 2,
     "AutoScroll: expected one of false, true"},
    // Settings read but not honoured by every backend are refused.
    {"window TfrmProbe\n  Font.Height = 13\nTLabel lblA\nTButton btnB\n", 2,
     "Font.Height: give the character's height, as a negative number"},
    {"window TfrmProbe\n  Font.Charset = ANSI_CHARSET\nTLabel lblA\nTButton btnB\n", 2,
     "Font.Charset: only DEFAULT_CHARSET is honoured"},
    {"window TfrmProbe\n  Font.Style = [fsBold, fsItalic]\nTLabel lblA\nTButton btnB\n", 2,
     "Font.Style: only fsBold is drawn"},
    {"window TfrmProbe\nTLabel lblA\n  Font.Style = [fsUnderline]\nTButton btnB\n", 3,
     "Font.Style: only fsBold is drawn"},
    {"window TfrmProbe\nTLabel lblA\nTButton btnB\n  Font.Style = [fsStrikeOut]\n", 4,
     "Font.Style: only fsBold is drawn"},
    {"window TfrmProbe\n  Position = poDesigned\nTLabel lblA\nTButton btnB\n", 2,
     "Position: poDesigned has no place to keep"},
    {"window TfrmProbe\n  AutoScroll = true\nTLabel lblA\nTButton btnB\n", 2,
     "AutoScroll: a window has no scroll bars"},
    {"window TfrmProbe\n  BorderIcons = [biMinimize, biMaximize]\nTLabel lblA\nTButton btnB\n",
     2, "BorderIcons: biSystemMenu belongs in the set"},
    {"window TfrmProbe\nTLabel lblA\nTButton btnB\n  TabOrder = 1\n", 4,
     "TabOrder: must be 0, the button's place in the order of the description"},
    {"window TfrmProbe\n  ClientWidth = 1\n  ClientWidth = 2\nTLabel lblA\nTButton btnB\n", 3,
     "ClientWidth is set twice (first on line 2)"},
    {"window TfrmProbe\nTLabel lblA\nTButton btnB\nTLabel lblA\n", 4,
     "duplicate name 'lblA' (first on line 2)"},
    {"window TfrmProbe\nTLabel lblA\nTButton btnB\nTLabel lblZ\n", 4,
     "'lblZ' matches no published field of TfrmProbe"},
    {"window TfrmProbe\nTLabel btnBClick\nTButton btnB\n", 2,
     "'btnBClick' matches no published field of TfrmProbe"},
    {"window TfrmProbe\nTButton lblA\nTButton btnB\n", 2,
     "'lblA' is a TButton here but a TLabel in TfrmProbe"},
    {"window TfrmProbe\nTLabel lblA\nTButton btnB\n  OnClick = btnBClik\n", 4,
     "OnClick: 'btnBClik' matches no published method of TfrmProbe"},
    {"window TfrmProbe\nTLabel lblA\nTButton btnB\n  OnClick = lblA\n", 4,
     "OnClick: 'lblA' matches no published method of TfrmProbe"},
    {"window TfrmProbe\nTLabel lblA\n", 1,
     "published field 'btnB' has no control in the description"},
};

class DescriptionFault : public testing::TestWithParam<Fault> {};

// Reading and applying faults share this one test, since Applied leaves either in error. form may
// be null here and is not touched.
TEST_P(DescriptionFault, IsReportedWithItsLine) {
    const Fault& f = GetParam();
    Applied a(f.text);
    // The text is printed on failure because the table's tests are told apart only by their index.
    EXPECT_EQ(a.error.line, f.line) << f.text;
    EXPECT_EQ(a.error.message, f.message) << f.text;
}

INSTANTIATE_TEST_SUITE_P(Table, DescriptionFault, testing::ValuesIn(kFaults));

// The first fault in reading order wins, wherever the later checks would stop.
TEST(Description, FirstFaultWins) {
    Applied a("window TfrmProbe\nTLabel lblA\n  Left = x\nTLabel lblA\nTButton btnB\n");
    EXPECT_EQ(a.error.line, 3);
}

} // namespace

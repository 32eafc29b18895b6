// The stub's resources as Windows finds them: the language tags, the dialog
// templates' forms, layouts and fonts, the pattern bitmap, the cursor, the
// manifest and the version record.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Checks the resources linked into the running test program against fixed expectations, using the
// Windows resource calls. Dialog templates are walked field by field: ReadTemplate finds one by id
// and language, TemplateReader steps through its variable-length data, and the resulting Template
// is compared with kTemplates once for each entry of kLanguages. The remaining tests look up
// strings, bitmap, cursor, manifest and version record directly. The tests share nothing but
// constant tables, so their order does not matter.
HMODULE Self() { return GetModuleHandleA(0); }

struct Language {
  int base;
  WORD langid;
};
// The base is added to a dialog's offset or a string's number: dialog 101 with base 1000 is
// resource 1101, tagged 0x040C.
const Language kLanguages[] = {
    {0, 0x0409}, {1000, 0x040C}, {2000, 0x0407}, {3000, 0x0C0A}, {4000, 0x0410},
};

// One control of a template, as stored.
struct Control {
  int id;
  int classAtom;  // 0x80 button, 0x81 edit, 0x82 static, 0x83 list box, 0x85 combo box
  short x, y, cx, cy;
  DWORD style;
  DWORD exStyle;
};

// What the tests compare of a template. Menu, class, title, weight and help ids are read past but
// not kept. Positions and sizes are dialog units, not pixels.
struct Template {
  bool extended;
  DWORD style;
  short x, y, cx, cy;
  WORD points;
  std::wstring face;
  std::vector<Control> controls;
};

// Reads a template in either form; the layout follows the platform's
// DLGTEMPLATE and DLGTEMPLATEEX records.
class TemplateReader {
 public:
  explicit TemplateReader(const BYTE* data) : start(data), at(data) {}
  WORD Word() { WORD v; memcpy(&v, at, 2); at += 2; return v; }
  DWORD Dword() { DWORD v; memcpy(&v, at, 4); at += 4; return v; }
  // Consumes the terminating zero too, so the next read starts at the following field; an empty
  // text still takes one WORD.
  std::wstring Text() {
    std::wstring text;
    for (WORD c = Word(); c; c = Word()) text += static_cast<wchar_t>(c);
    return text;
  }
  // A name or ordinal: 0xFFFF and a number, or a text (returned as -1).
  int NameOrAtom() {
    WORD first = Word();
    if (first == 0xFFFF) return Word();
    if (first == 0) return 0;
    // The first character is already consumed; this skips the rest and the terminating zero.
    while (Word()) {}
    return -1;
  }
  // Rounds up to a multiple of four counted from the template's start: offset 37 becomes 40, and
  // 40 stays 40.
  void AlignDword() { at = start + ((at - start + 3) & ~3); }
  const BYTE* start;
  const BYTE* at;
};

// A missing dialog records a failure and gives an empty Template. Callers therefore assert the
// number of controls before they index any.
Template ReadTemplate(int id, WORD langid) {
  Template result = {};
  HRSRC found = FindResourceExA(Self(), reinterpret_cast<LPCSTR>(RT_DIALOG),
                                MAKEINTRESOURCEA(id), langid);
  if (!found) {
    ADD_FAILURE() << "no dialog " << id << " in language " << std::hex << langid;
    return result;
  }
  TemplateReader r(static_cast<const BYTE*>(LockResource(LoadResource(Self(), found))));
  WORD count;
  // Peeks without moving the reader. The extended form begins with a version WORD and the
  // signature 0xFFFF; in the plain form the same place holds the upper half of the style.
  if (reinterpret_cast<const WORD*>(r.at)[1] == 0xFFFF) {
    result.extended = true;
    r.Word();  // version
    r.Word();  // signature
    r.Dword();  // help id
    r.Dword();  // extended style
    result.style = r.Dword();
  } else {
    // The two forms store style and extended style in opposite order, here and again in each
    // control.
    result.style = r.Dword();
    r.Dword();  // extended style
  }
  count = r.Word();
  // Separate statements keep the reads in stored order, and storing each WORD in a short makes the
  // coordinates signed.
  result.x = r.Word(); result.y = r.Word(); result.cx = r.Word(); result.cy = r.Word();
  r.NameOrAtom();  // menu
  r.NameOrAtom();  // class
  r.Text();        // title
  // Counts on DS_SETFONT in the style, since a template without it stores no font fields.
  result.points = r.Word();
  if (result.extended) {
    r.Word();  // weight
    // Italic and character set are one byte each, so a single WORD covers both.
    r.Word();  // italic and character set
  }
  result.face = r.Text();
  for (WORD i = 0; i < count; ++i) {
    // Each control record starts on a DWORD boundary, while the texts before it can end on any
    // WORD.
    r.AlignDword();
    Control control = {};
    if (result.extended) {
      r.Dword();  // help id
      control.exStyle = r.Dword();
      control.style = r.Dword();
    } else {
      control.style = r.Dword();
      control.exStyle = r.Dword();
    }
    control.x = r.Word(); control.y = r.Word(); control.cx = r.Word(); control.cy = r.Word();
    // The plain form stores the id in 16 bits. The cast to short extends the sign, so 0xFFFF reads
    // as -1, the same as the 32-bit id of the extended form.
    control.id = result.extended ? static_cast<int>(r.Dword()) : static_cast<short>(r.Word());
    control.classAtom = r.NameOrAtom();
    r.NameOrAtom();  // text
    r.at += r.Word();  // creation data
    result.controls.push_back(control);
  }
  return result;
}

// Controls are matched by their position in the template, not by id, because -1 can occur several
// times in one dialog.
struct Expected {
  int id;
  int classAtom;
  short x, y, cx, cy;
};

struct TemplateCase {
  int offset;
  bool extended;
  short x, y, cx, cy;
  const wchar_t* face;
  std::vector<Expected> controls;
};

// One table serves all languages, so a control moved or resized in a single translation fails the
// test.
const TemplateCase kTemplates[] = {
    {100, false, 0, 0, 276, 105, L"MS Shell Dlg 2",
     {{101, 0x80, 111, 84, 50, 14}, {102, 0x80, 165, 84, 50, 14}, {103, 0x80, 219, 84, 50, 14},
      {104, 0x82, 7, 7, 262, 17}, {105, 0x82, 7, 28, 262, 17}, {106, 0x82, 7, 51, 262, 8},
      {107, 0x82, 7, 66, 262, 8}}},
    {101, false, 0, 0, 298, 105, L"MS Shell Dlg 2",
     {{1, 0x80, 241, 84, 50, 14}, {113, 0x82, 7, 39, 284, 25}, {108, 0x82, 21, 70, 270, 9},
      {2, 0x80, 178, 84, 50, 14}, {114, 0x82, 7, 7, 284, 25}}},
    {102, true, 0, 0, 271, 100, L"MS Shell Dlg 2",
     {{-1, 0x82, 7, 7, 257, 41}, {112, 0x82, 21, 55, 212, 14}, {110, 0x80, 160, 79, 50, 14},
      {109, 0x80, 214, 79, 50, 14}, {111, 0x80, 236, 55, 14, 14}}},
    {103, false, 0, 0, 295, 86, L"MS Shell Dlg 2",
     {{1, 0x80, 238, 66, 50, 14}, {-1, 0x82, 7, 7, 281, 33}, {108, 0x82, 18, 48, 270, 9},
      {2, 0x80, 178, 66, 50, 14}}},
    {104, false, 36, 24, 163, 162, L"MS Shell Dlg 2",
     {{-1, 0x82, 7, 7, 92, 9},       {1088, 0x81, 7, 20, 150, 12},  {-1, 0x82, 7, 39, 92, 9},
      {1121, 0x83, 7, 52, 92, 68},   {1091, 0x82, 7, 127, 92, 9},   {1137, 0x85, 7, 140, 92, 68},
      {1, 0x80, 107, 52, 50, 14},    {2, 0x80, 107, 70, 50, 14},    {1038, 0x80, 107, 88, 50, 14},
      {1040, 0x80, 107, 106, 50, 12}, {1090, 0x82, 105, 122, 8, 8}, {1152, 0x81, 141, 127, 6, 12},
      {1120, 0x83, 128, 134, 8, 9},  {1089, 0x82, 126, 124, 8, 9},  {1136, 0x85, 109, 137, 16, 36},
      {-1, 0x82, 116, 123, 8, 11}}},
};

TEST(StubResources, DialogTemplatesOfEveryLanguage) {
  const DWORD frame = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  for (const Language& language : kLanguages) {
    for (const TemplateCase& expected : kTemplates) {
      SCOPED_TRACE(testing::Message() << "dialog " << language.base + expected.offset);
      Template t = ReadTemplate(language.base + expected.offset, language.langid);
      EXPECT_EQ(t.extended, expected.extended);
      // Requires all the bits of the mask but lets the style carry others.
      EXPECT_EQ(t.style & frame, frame);
      EXPECT_EQ(t.x, expected.x);
      EXPECT_EQ(t.y, expected.y);
      EXPECT_EQ(t.cx, expected.cx);
      EXPECT_EQ(t.cy, expected.cy);
      EXPECT_EQ(t.points, 8);
      EXPECT_EQ(t.face, expected.face);
      // The loop below indexes both lists with one counter, so unequal sizes must end the test
      // here.
      ASSERT_EQ(t.controls.size(), expected.controls.size());
      for (size_t i = 0; i < t.controls.size(); ++i) {
        const Control& c = t.controls[i];
        const Expected& e = expected.controls[i];
        EXPECT_EQ(c.id, e.id) << "control " << i;
        EXPECT_EQ(c.classAtom, e.classAtom) << "control " << i;
        EXPECT_EQ(c.x, e.x) << "control " << i;
        EXPECT_EQ(c.y, e.y) << "control " << i;
        EXPECT_EQ(c.cx, e.cx) << "control " << i;
        EXPECT_EQ(c.cy, e.cy) << "control " << i;
      }
    }
  }
}

TEST(StubResources, ControlStylesThatCarryMeaning) {
  Template error = ReadTemplate(100, 0x0409);
  ASSERT_EQ(error.controls.size(), 7u);
  // The button's kind is a number in the low four bits, not a flag. BS_PUSHBUTTON is 0, so only
  // masking and comparing can confirm it.
  EXPECT_EQ(error.controls[0].style & 0xF, static_cast<DWORD>(BS_DEFPUSHBUTTON));
  EXPECT_EQ(error.controls[1].style & 0xF, static_cast<DWORD>(BS_PUSHBUTTON));

  Template internet = ReadTemplate(101, 0x0409);
  ASSERT_EQ(internet.controls.size(), 5u);
  // Without SS_NOTIFY a static control does not tell its parent about clicks.
  EXPECT_TRUE(internet.controls[2].style & SS_NOTIFY);  // the link
  EXPECT_EQ(internet.controls[0].style & 0xF, static_cast<DWORD>(BS_DEFPUSHBUTTON));
  EXPECT_EQ(internet.controls[3].style & 0xF, static_cast<DWORD>(BS_DEFPUSHBUTTON));

  Template directory = ReadTemplate(102, 0x0409);
  ASSERT_EQ(directory.controls.size(), 5u);
  const Control& path = directory.controls[1];
  EXPECT_TRUE(path.exStyle & WS_EX_CLIENTEDGE);
  EXPECT_TRUE(path.style & SS_SUNKEN);
  EXPECT_TRUE(path.style & SS_CENTERIMAGE);

  // The browser: file-name box, file list, file-type list and their labels
  // are hidden; the read-only box is there for the flags to hide.
  Template browser = ReadTemplate(104, 0x0409);
  ASSERT_EQ(browser.controls.size(), 16u);
  for (size_t i = 0; i < browser.controls.size(); ++i) {
    // Index 9 is id 1040, the last visible control; index 10, id 1090, is the first hidden one.
    EXPECT_EQ((browser.controls[i].style & WS_VISIBLE) != 0, i < 10) << "control " << i;
  }
}

TEST(StubResources, StringTablesAreTaggedAndStoredAsUtf16) {
  for (const Language& language : kLanguages) {
    // String blocks of 16: ids 96..111 hold 100..111 of the language.
    int block = (language.base + 100) / 16 + 1;
    // For base 1000 the block is 1100 / 16 + 1 = 69, which holds ids 1088 to 1103. The check thus
    // proves the block with the language's string 100.
    EXPECT_NE(FindResourceExA(Self(), reinterpret_cast<LPCSTR>(RT_STRING),
                              MAKEINTRESOURCEA(block), language.langid),
              nullptr)
        << language.base;
  }
  wchar_t wide[128];
  ASSERT_GT(LoadStringW(Self(), 1106, wide, 128), 0);
  EXPECT_EQ(std::wstring(wide), L"Ce produit n\u00e9cessite %lu octets pour la d\u00e9compression.");
  char ansi[128];
  ASSERT_GT(LoadStringA(Self(), 1106, ansi, sizeof ansi), 0);
  // LoadStringA converts to the ANSI code page, so this expects one where 0xE9 is the accented e.
  // The literals are split because the following c would be read as another hex digit of the
  // escape.
  EXPECT_STREQ(ansi, "Ce produit n\xe9""cessite %lu octets pour la d\xe9""compression.");
}

TEST(StubResources, PatternBitmapIsRunLengthEncodedNavyAndSilver) {
  HRSRC found = FindResourceA(Self(), MAKEINTRESOURCEA(103), reinterpret_cast<LPCSTR>(RT_BITMAP));
  ASSERT_NE(found, nullptr);
  const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(Self(), found)));
  BITMAPINFOHEADER header;
  memcpy(&header, data, sizeof header);
  EXPECT_EQ(header.biWidth, 8);
  EXPECT_EQ(header.biHeight, 8);
  EXPECT_EQ(header.biBitCount, 4);
  // Checks the stored form, which the decoded pixels below could not reveal.
  EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RLE4));
  const RGBQUAD* palette = reinterpret_cast<const RGBQUAD*>(data + header.biSize);
  EXPECT_EQ(palette[4].rgbRed, 0);  // navy
  EXPECT_EQ(palette[4].rgbBlue, 128);
  EXPECT_EQ(palette[7].rgbRed, 192);  // light grey
  EXPECT_EQ(palette[15].rgbGreen, 255);  // white

  // Decoded by the system: every row grey, grey, four navy, grey, grey.
  HBITMAP bitmap = LoadBitmapA(Self(), MAKEINTRESOURCEA(103));
  ASSERT_NE(bitmap, nullptr);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = 8;
  // A negative height asks for rows from the top down, so row y starts at pixels[y * 8].
  info.bmiHeader.biHeight = -8;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  uint32_t pixels[64] = {};
  HDC dc = GetDC(0);
  ASSERT_EQ(GetDIBits(dc, bitmap, 0, 8, pixels, &info, DIB_RGB_COLORS), 8);
  ReleaseDC(0, dc);
  DeleteObject(bitmap);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // In a 32-bit DIB blue is the lowest byte, so 0x000080 is navy; the mask below drops the
      // unused top byte.
      uint32_t expected = (x >= 2 && x <= 5) ? 0x000080u : 0xC0C0C0u;
      EXPECT_EQ(pixels[y * 8 + x] & 0xFFFFFF, expected) << x << ", " << y;
    }
  }
}

TEST(StubResources, HandCursorPointsWithItsFingertip) {
  HCURSOR cursor = LoadCursorA(Self(), MAKEINTRESOURCEA(100));
  ASSERT_NE(cursor, nullptr);
  ICONINFO info = {};
  ASSERT_TRUE(GetIconInfo(cursor, &info));
  EXPECT_FALSE(info.fIcon);
  EXPECT_EQ(info.xHotspot, 13u);
  EXPECT_EQ(info.yHotspot, 5u);
  EXPECT_EQ(info.hbmColor, nullptr);  // monochrome: AND and XOR masks only
  BITMAP mask = {};
  GetObjectA(info.hbmMask, sizeof mask, &mask);
  EXPECT_EQ(mask.bmWidth, 32);
  // A monochrome cursor keeps its AND mask above its XOR mask in one bitmap, hence twice 32 rows.
  EXPECT_EQ(mask.bmHeight, 64);
  // GetIconInfo creates the mask bitmap for the caller, who must delete it; the cursor from
  // LoadCursorA is shared and is not destroyed.
  DeleteObject(info.hbmMask);
}

TEST(StubResources, ManifestRunsAsInvokerAndVersionRecordExists) {
  HRSRC found = FindResourceA(Self(), MAKEINTRESOURCEA(1), reinterpret_cast<LPCSTR>(RT_MANIFEST));
  ASSERT_NE(found, nullptr);
  // Resource data has no terminating zero, so the length must come from SizeofResource.
  std::string manifest(static_cast<const char*>(LockResource(LoadResource(Self(), found))),
                       SizeofResource(Self(), found));
  // These are plain text searches: reordered attributes or different spacing would fail even if
  // the XML meant the same.
  EXPECT_NE(manifest.find("requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
  EXPECT_NE(manifest.find("{e2011457-1546-43c5-a5fe-008deee3d3f0}"), std::string::npos);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
  EXPECT_NE(FindResourceA(Self(), MAKEINTRESOURCEA(1), reinterpret_cast<LPCSTR>(RT_VERSION)),
            nullptr);
}

}  // namespace

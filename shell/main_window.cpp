// The main window, its self-painted labels and its white, vertically centred
// edit boxes.
#include "shell/main_window.h"

#include "shell/gdi_object.h"

#include <commctrl.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

const char main_window_title[] = "QEX - 合区专用工具(用于2个服务器文件夹合区操作)";

namespace {

const char main_window_class[] = "QexMainWindow";
const char label_class[] = "QexLabel";

enum class ControlKind { label, edit_box, button };

struct ControlDefinition {
    ControlKind kind;
    // Read as left, top, width and height, not as a RECT's right and bottom: create_control
    // unpacks the four fields in that order, so {104, 96, 504, 40} spans x 104 to 608 and y 96 to
    // 136.
    RECT place;  // left, top, width, height in the main window's client area
    const char* text;
    // Only labels use this colour; create_control stores it in the label's GWLP_USERDATA. Edit
    // boxes always draw black on white, and buttons ignore it.
    COLORREF text_colour;
};

constexpr COLORREF black = RGB(0, 0, 0);
constexpr COLORREF red = RGB(255, 0, 0);
constexpr COLORREF white = RGB(255, 255, 255);

// In window-data order, as ControlName lists them.
const ControlDefinition control_definitions[control_count] = {
    {ControlKind::label, {88, 176, 440, 32}, "适用于大背包、UT变量、时装扩展扩展存储目录的合并,合并前请自行备份！！！！", red},
    {ControlKind::button, {536, 176, 72, 32}, "合并", black},
    {ControlKind::label, {496, 144, 112, 24}, "例如:D:\\QEX大背包A", black},
    {ControlKind::edit_box, {104, 96, 504, 40}, "", black},
    {ControlKind::label, {8, 96, 96, 40}, "次区(扩展目录)：", black},
    {ControlKind::label, {504, 64, 104, 24}, "例如:D:\\QEX大背包", black},
    {ControlKind::edit_box, {104, 16, 504, 40}, "", black},
    {ControlKind::label, {8, 16, 96, 40}, "主区(扩展目录)：", black},
};

// Controls are created last-to-first of the window-data order, with the
// identifiers 100, 110, ... in that creation order. Reversing is its own
// inverse: it turns a creation index into a window-data index and back.
constexpr size_t reversed(size_t index) { return control_count - 1 - index; }
// The last row of the table gets 100, the row before it 110, and row 0 the highest identifier,
// because identifiers follow creation order, which runs backwards through the table.
constexpr int control_id(size_t data_index) { return 100 + 10 * static_cast<int>(reversed(data_index)); }

// A stock object owned by the system, never deleted; the main window, labels, edit boxes and
// buttons all share it.
HFONT gui_font()
{
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Selects a GDI object into a device context for one scope.
class ScopedSelect {
public:
    // Keeps what SelectObject returned so the destructor can put the previous object back before
    // the DC is ended or released.
    ScopedSelect(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~ScopedSelect() { SelectObject(dc_, previous_); }
    ScopedSelect(const ScopedSelect&) = delete;
    ScopedSelect& operator=(const ScopedSelect&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

class ScopedPaint {
public:
    // BeginPaint validates the update region; area() is the part to repaint. EndPaint runs on
    // every return path, including the early returns in paint_label.
    explicit ScopedPaint(HWND window) : window_(window) { dc_ = BeginPaint(window, &paint_); }
    ~ScopedPaint() { EndPaint(window_, &paint_); }
    ScopedPaint(const ScopedPaint&) = delete;
    ScopedPaint& operator=(const ScopedPaint&) = delete;

    HDC dc() const { return dc_; }
    const RECT& area() const { return paint_.rcPaint; }

private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_;
};

// Registers a window class unless this process already has it.
bool register_class_once(const char* name, WNDPROC procedure)
{
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA existing{};
    existing.cbSize = sizeof existing;
    // A second load_main_window in the same process finds the class already there;
    // RegisterClassExA would fail on the duplicate name.
    if (GetClassInfoExA(instance, name, &existing))
        return true;
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    // CS_HREDRAW and CS_VREDRAW repaint the whole window on any resize instead of only the newly
    // exposed strip.
    window_class.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // The system erases nothing: each window paints all of itself.
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    window_class.lpszClassName = name;
    return RegisterClassExA(&window_class) != 0;
}

// ---- Labels: one line of text in their colour on the face colour.

void paint_label(HWND label)
{
    ScopedPaint paint(label);
    RECT client;
    GetClientRect(label, &client);
    RECT area;
    // Nothing of the client area needs paint; ScopedPaint still ends the paint on return.
    if (!IntersectRect(&area, &paint.area(), &client))
        return;
    FillRect(paint.dc(), &area, GetSysColorBrush(COLOR_BTNFACE));

    // Text longer than 255 bytes is cut off here; GetWindowTextA always leaves room for the
    // terminator.
    char text[256];
    const int length = GetWindowTextA(label, text, sizeof text);
    // An empty label still gets its face-colour background filled above.
    if (length == 0)
        return;
    ScopedSelect font(paint.dc(), gui_font());
    SetBkMode(paint.dc(), TRANSPARENT);
    // The colour that create_control stored when it made the label.
    SetTextColor(paint.dc(), static_cast<COLORREF>(GetWindowLongPtrA(label, GWLP_USERDATA)));
    // DT_NOCLIP lets DrawTextA draw beyond its rectangle, so the clip rectangle alone keeps the
    // text inside the label.
    IntersectClipRect(paint.dc(), client.left, client.top, client.right, client.bottom);
    // DT_VCENTER takes effect only together with DT_SINGLELINE.
    DrawTextA(paint.dc(), text, length, &client, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOCLIP);
}

LRESULT CALLBACK label_procedure(HWND label, UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_PAINT: paint_label(label); return 0;
    case WM_ERASEBKGND: return 1;  // WM_PAINT fills everything
    default: return DefWindowProcA(label, message, w, l);
    }
}

// ---- Edit boxes: black on white, the one text line centred vertically; the
// bands above and below it are frame.

// A message that the main window reflects back to the control it concerns.
constexpr UINT reflected = WM_APP + 0x1c00;

// The state of one subclassed edit box: a white brush of its own, freed along with the state at
// WM_NCDESTROY.
struct EditBox {
    UniqueGdiObject white_brush{CreateSolidBrush(white)};
};

// The height of one text line in the box's current font, measured on the letter "W".
int line_height(HWND box)
{
    const HDC dc = GetDC(box);
    SIZE size{};
    {
        // The inner scope puts the previous font back before ReleaseDC gives up the DC.
        ScopedSelect font(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(box, WM_GETFONT, 0, 0)));
        GetTextExtentPoint32A(dc, "W", 1, &size);
    }
    ReleaseDC(box, dc);
    return size.cy;
}

// Shrinks the client rectangle to one line, centred. With a client 36 pixels tall from top 2 and a
// line of 13, the top moves to 2 + 11 = 13 and the bottom becomes 26; the bands that remain become
// non-client area.
void centre_line(HWND box, RECT& client)
{
    const int height = line_height(box);
    client.top += (client.bottom - client.top - height) / 2;
    client.bottom = client.top + height;
}

// The frame area outside the client rectangle is filled white, then the
// system draws the sunken edge over it.
void paint_edit_frame(HWND box, const EditBox& state)
{
    RECT window_area, client;
    GetWindowRect(box, &window_area);
    GetClientRect(box, &client);
    // Moves the client rectangle to screen coordinates, so that subtracting the window origin
    // below makes it relative to the window's own top-left corner, the origin of GetWindowDC.
    MapWindowPoints(box, nullptr, reinterpret_cast<POINT*>(&client), 2);
    OffsetRect(&client, -window_area.left, -window_area.top);
    OffsetRect(&window_area, -window_area.left, -window_area.top);

    const HDC dc = GetWindowDC(box);
    // Keeps the fill off the one-line client area, so that only the bands and the edge are
    // whitened.
    ExcludeClipRect(dc, client.left, client.top, client.right, client.bottom);
    FillRect(dc, &window_area, static_cast<HBRUSH>(state.white_brush.get()));
    ReleaseDC(box, dc);
}

LRESULT CALLBACK edit_box_procedure(HWND box, UINT message, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR data)
{
    auto* state = reinterpret_cast<EditBox*>(data);
    switch (message) {
    // The default processing first places the client area inside the sunken edge; centre_line then
    // narrows it. A non-zero w means l points at NCCALCSIZE_PARAMS, whose rgrc[0] is the proposed
    // client rectangle; otherwise l points at a plain RECT.
    case WM_NCCALCSIZE: {
        const LRESULT result = DefSubclassProc(box, message, w, l);
        centre_line(box, w ? reinterpret_cast<NCCALCSIZE_PARAMS*>(l)->rgrc[0] : *reinterpret_cast<RECT*>(l));
        return result;
    }
    case WM_NCPAINT:
        // The white fill comes first, so that the default painting draws the sunken edge over it.
        paint_edit_frame(box, *state);
        return DefSubclassProc(box, message, w, l);
    case WM_NCHITTEST: {
        const LRESULT hit = DefSubclassProc(box, message, w, l);
        // The coordinates are signed shorts, because on a monitor left of or above the primary one
        // they are negative.
        POINT point{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
        ScreenToClient(box, &point);
        RECT client;
        GetClientRect(box, &client);
        // A click in a band above or below the line does not place the caret.
        if (!PtInRect(&client, point) && (hit == HTCLIENT || hit == HTNOWHERE))
            return HTBORDER;
        return hit;
    }
    case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(box, &client);
        FillRect(reinterpret_cast<HDC>(w), &client, static_cast<HBRUSH>(state->white_brush.get()));
        return 1;
    }
    // WM_CTLCOLOREDIT as the main window forwards it. The returned brush fills the background of
    // the box's text.
    case reflected + WM_CTLCOLOREDIT: {
        const auto dc = reinterpret_cast<HDC>(w);
        SetTextColor(dc, black);
        SetBkColor(dc, white);
        return reinterpret_cast<LRESULT>(state->white_brush.get());
    }
    case WM_NCDESTROY:
        // The subclass comes off before its state is freed, so no later message reaches
        // edit_box_procedure with a deleted pointer.
        RemoveWindowSubclass(box, edit_box_procedure, 0);
        delete state;
        return DefSubclassProc(box, message, w, l);
    default:
        return DefSubclassProc(box, message, w, l);
    }
}

HWND create_control(HWND parent, size_t data_index)
{
    const ControlDefinition& definition = control_definitions[data_index];
    const auto [left, top, width, height] = definition.place;
    // A child window's identifier travels in the HMENU parameter of CreateWindowExA.
    const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(control_id(data_index)));
    const HINSTANCE instance = GetModuleHandleA(nullptr);

    switch (definition.kind) {
    case ControlKind::label: {
        const HWND label = CreateWindowExA(0, label_class, definition.text, WS_CHILD | WS_CLIPSIBLINGS, left, top,
                                           width, height, parent, id, instance, nullptr);
        if (label)
            SetWindowLongPtrA(label, GWLP_USERDATA, static_cast<LONG_PTR>(definition.text_colour));
        return label;
    }
    case ControlKind::edit_box: {
        const HWND box = CreateWindowExA(0, "EDIT", definition.text,
                                         WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, left,
                                         top, width, height, parent, id, instance, nullptr);
        if (!box)
            return nullptr;
        // The subclass owns its state and deletes it with the box.
        auto state = std::make_unique<EditBox>();
        if (!SetWindowSubclass(box, edit_box_procedure, 0, reinterpret_cast<DWORD_PTR>(state.get()))) {
            DestroyWindow(box);
            return nullptr;
        }
        state.release();
        SendMessageA(box, WM_SETFONT, reinterpret_cast<WPARAM>(gui_font()), FALSE);
        // The edge is added only after the subclass is in place, and SWP_FRAMECHANGED sends a new
        // WM_NCCALCSIZE through edit_box_procedure, so the centred line takes effect at once.
        SetWindowLongPtrA(box, GWL_EXSTYLE, WS_EX_CLIENTEDGE);
        SetWindowPos(box, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // A limit of 0 lifts the edit control's default limit on text length.
        SendMessageA(box, EM_LIMITTEXT, 0, 0);
        // Puts the caret at the start of the text and scrolls it into view.
        SendMessageA(box, EM_SETSEL, 0, 0);
        SendMessageA(box, EM_SCROLLCARET, 0, 0);
        return box;
    }
    case ControlKind::button: {
        const HWND button = CreateWindowExA(
            0, "BUTTON", definition.text,
            WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER | BS_MULTILINE, left,
            top, width, height, parent, id, instance, nullptr);
        if (button)
            SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(gui_font()), FALSE);
        return button;
    }
    }
    // Reached by no member of ControlKind; a null result makes create_controls fail.
    return nullptr;
}

void set_icons(HWND window)
{
    // Shared icons belong to the system; the window does not destroy them.
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    // Each size is loaded separately from the resource DEFAULT_ICON; when one is missing, that
    // icon is left as the window's default.
    if (const HANDLE big = LoadImageA(instance, "DEFAULT_ICON", IMAGE_ICON, 32, 32, LR_SHARED))
        SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (const HANDLE small = LoadImageA(instance, "DEFAULT_ICON", IMAGE_ICON, 16, 16, LR_SHARED))
        SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

}  // namespace

namespace system_menu_texts {
// The "&" marks the letter after it as the item's access key.
const char undo_last_merge[] = "撤销上一次合并(&U)";
const char open_records[] = "打开合并记录(&O)";
const char keep_records[] = "合并时保留撤销记录(&K)";
}  // namespace system_menu_texts

namespace {

// The identifiers of the system menu's own items: below the system's
// (0xF000 and up), and multiples of 16, since the system uses the low four
// bits of a system command.
constexpr UINT undo_command = 0x0010;
constexpr UINT open_records_command = 0x0020;
constexpr UINT keep_records_command = 0x0030;

}  // namespace

// Only stores the callbacks; no window exists until load_main_window.
MainWindow::MainWindow(std::function<void(MainWindow&)> on_merge_click, SystemMenuCommands commands)
    : on_merge_click_(std::move(on_merge_click)), commands_(std::move(commands))
{
}

void MainWindow::add_system_menu_items()
{
    const HMENU menu = GetSystemMenu(window_, FALSE);
    if (!menu)
        return;
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, undo_command, system_menu_texts::undo_last_merge);
    AppendMenuA(menu, MF_STRING, open_records_command, system_menu_texts::open_records);
    // The check mark starts from keeps_records_, and on_system_command keeps the two in step.
    AppendMenuA(menu, MF_STRING | (keeps_records_ ? MF_CHECKED : MF_UNCHECKED), keep_records_command,
                system_menu_texts::keep_records);
}

bool MainWindow::on_system_command(WPARAM w)
{
    // The low four bits of a system command belong to the system, so they are masked off before
    // comparing.
    switch (static_cast<UINT>(w) & 0xFFF0) {
    case undo_command:
        // An undo is refused while busy_ is set; opening the records is not.
        if (events_enabled_ && !busy_ && commands_.undo_last_merge)
            commands_.undo_last_merge(*this);
        // Returns true even when the command is ignored, so that DefWindowProcA never sees these
        // identifiers.
        return true;
    case open_records_command:
        if (events_enabled_ && commands_.open_records)
            commands_.open_records(*this);
        return true;
    case keep_records_command:
        // The setting toggles even while events_enabled_ is false.
        keeps_records_ = !keeps_records_;
        CheckMenuItem(GetSystemMenu(window_, FALSE), keep_records_command,
                      MF_BYCOMMAND | (keeps_records_ ? MF_CHECKED : MF_UNCHECKED));
        return true;
    default: return false;
    }
}

MainWindow::~MainWindow()
{
    // DestroyWindow sends WM_DESTROY and WM_NCDESTROY to this still-living object; WM_NCDESTROY
    // clears window_.
    if (window_)
        DestroyWindow(window_);
}

bool MainWindow::load_main_window()
{
    // Until the controls exist, clicks and system commands are ignored.
    events_enabled_ = false;
    if (!register_class_once(main_window_class, window_procedure) || !register_class_once(label_class, label_procedure))
        return false;

    // Centred on the primary screen, using the outer size from width and height.
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    // this travels as lpCreateParams and is stored by window_procedure at WM_NCCREATE, which is
    // also where window_ gets set.
    const HWND window =
        CreateWindowExA(0, main_window_class, main_window_title,
                        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, left, top,
                        width, height, nullptr, nullptr, GetModuleHandleA(nullptr), this);
    if (!window)
        return false;
    RECT outer;
    GetWindowRect(window, &outer);
    // Sets the outer size again whenever the created window does not have exactly width by height.
    if (outer.right - outer.left != width || outer.bottom - outer.top != height)
        SetWindowPos(window, nullptr, outer.left, outer.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    set_icons(window);
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(gui_font()), FALSE);

    // On failure the half-built window stays; the destructor destroys it.
    if (!create_controls())
        return false;
    add_system_menu_items();

    events_enabled_ = true;
    // Uses window_, set during creation at WM_NCCREATE.
    ShowWindow(window_, SW_SHOW);
    return true;
}

bool MainWindow::create_controls()
{
    for (size_t created = 0; created < control_count; ++created) {
        const size_t data_index = reversed(created);
        // Creation runs from the last row of the table to the first, to match the identifiers that
        // control_id gives.
        controls_[data_index] = create_control(window_, data_index);
        if (!controls_[data_index])
            return false;
    }
    // Stacks the controls so that data index 0 is on top and each later index lies under the one
    // before it.
    SetWindowPos(controls_[0], HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    for (size_t i = 1; i < control_count; ++i)
        SetWindowPos(controls_[i], controls_[i - 1], 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // SW_SHOWNA shows each control without activating it.
    for (size_t created = 0; created < control_count; ++created)
        ShowWindow(controls_[reversed(created)], SW_SHOWNA);
    return true;
}

Text MainWindow::read_control_text(Control control) const
{
    // Any value other than 编辑框1 reads 编辑框2.
    const HWND box = this->control(control == Control::编辑框1 ? ControlName::编辑框1 : ControlName::编辑框2);
    const int length = GetWindowTextLengthA(box);
    if (length <= 0)
        return {};
    // One byte more for the terminator; the text is then cut to the count actually copied, which
    // may be shorter.
    Text text(static_cast<size_t>(length) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowTextA(box, text.data(), length + 1)));
    return text;
}

// The message loop calls this before TranslateMessage; true means the key was used here and is not
// dispatched.
bool MainWindow::handle_key(const MSG& message)
{
    if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN)
        return false;
    // Only keys aimed at the main window or one of its children.
    if (message.hwnd != window_ && !IsChild(window_, message.hwnd))
        return false;

    const bool ctrl = GetKeyState(VK_CONTROL) < 0;
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool alt = GetKeyState(VK_MENU) < 0;
    // The window has no dialog manager, so Tab and Shift+Tab move the focus here.
    if (message.wParam == VK_TAB && !ctrl && !alt) {
        move_focus(!shift);
        return true;
    }
    if (message.wParam == VK_ESCAPE && !ctrl && !shift && !alt) {
        // Closing goes through WM_CLOSE, so on_close still defers it while busy_ is set.
        SendMessageA(window_, WM_CLOSE, 0, 0);
        return true;
    }
    // Enter presses only a default push button, and the window has none.
    return false;
}

void MainWindow::move_focus(bool forward)
{
    // The visible, enabled tab stops in creation order (every control has the
    // same tab-order number), built afresh each time.
    std::vector<HWND> order;
    for (size_t created = 0; created < control_count; ++created) {
        const HWND control = controls_[reversed(created)];
        if ((GetWindowLongA(control, GWL_STYLE) & WS_TABSTOP) && IsWindowVisible(control) && IsWindowEnabled(control))
            order.push_back(control);
    }
    if (order.empty())
        return;
    const auto current = std::find(order.begin(), order.end(), GetFocus());
    size_t next = 0;
    // With the focus outside the list, forward goes to the first stop and backward to the last.
    if (current == order.end())
        next = forward ? 0 : order.size() - 1;
    else {
        const auto index = static_cast<size_t>(current - order.begin());
        // Wraps around at both ends: with three stops, going back from index 0 gives (0 + 3 - 1) %
        // 3 = 2.
        next = forward ? (index + 1) % order.size() : (index + order.size() - 1) % order.size();
    }
    SetFocus(order[next]);
}

LRESULT CALLBACK MainWindow::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    // Messages that arrive before WM_NCCREATE find no pointer in GWLP_USERDATA and go to
    // DefWindowProcA.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    return self ? self->handle_message(message, w, l) : DefWindowProcA(window, message, w, l);
}

LRESULT MainWindow::handle_message(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_PAINT: on_paint(); return 0;
    case WM_ERASEBKGND: return 1;  // WM_PAINT fills everything
    case WM_SETFOCUS: on_set_focus(); return 0;
    case WM_ACTIVATE: on_activate(w); return DefWindowProcA(window_, message, w, l);
    case WM_CTLCOLOREDIT:
        // Reflected to the edit box that asked, whose subclass answers with its own white brush.
        return SendMessageA(reinterpret_cast<HWND>(l), reflected + WM_CTLCOLOREDIT, w, l);
    case WM_COMMAND: on_command(w, l); return 0;
    case WM_SYSCOMMAND:
        if (on_system_command(w))
            return 0;
        return DefWindowProcA(window_, message, w, l);
    case WM_CLOSE: on_close(); return 0;
    case WM_DESTROY:
        events_enabled_ = false;
        // Ends the message loop in run_main_window, whose exit code is this 0.
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY: {
        // Clearing window_ keeps the destructor from destroying the window a second time, and the
        // zeroed user data sends any later message to DefWindowProcA.
        const HWND window = std::exchange(window_, nullptr);
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        controls_ = {};
        return DefWindowProcA(window, message, w, l);
    }
    default: return DefWindowProcA(window_, message, w, l);
    }
}

void MainWindow::on_paint()
{
    ScopedPaint paint(window_);
    // Only the invalid area is filled; WS_CLIPCHILDREN keeps the controls out of it.
    FillRect(paint.dc(), &paint.area(), GetSysColorBrush(COLOR_BTNFACE));
}

void MainWindow::on_set_focus()
{
    // Gives the focus back to the child that held it when the window was deactivated, if that
    // child still exists; otherwise the first tab stop gets it.
    if (remembered_focus_ && IsWindow(remembered_focus_) && IsChild(window_, remembered_focus_)) {
        SetFocus(std::exchange(remembered_focus_, nullptr));
        return;
    }
    remembered_focus_ = nullptr;
    move_focus(true);
}

void MainWindow::on_activate(WPARAM state)
{
    if (LOWORD(state) != WA_INACTIVE)
        return;
    const HWND focus = GetFocus();
    // Remembers the focused child only on deactivation, for on_set_focus to restore.
    if (focus && IsChild(window_, focus))
        remembered_focus_ = focus;
}

void MainWindow::on_command(WPARAM w, LPARAM l)
{
    const bool merge_clicked =
        HIWORD(w) == BN_CLICKED && reinterpret_cast<HWND>(l) == control(ControlName::按钮1) && l != 0;
    if (merge_clicked && events_enabled_ && on_merge_click_)
        on_merge_click_(*this);
}

void MainWindow::on_close()
{
    // While busy_ is set, the request is only recorded in close_requested_.
    if (busy_)
        close_requested_ = true;
    else
        DestroyWindow(window_);
}

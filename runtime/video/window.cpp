/* window.cpp: the main window, its menu and the mapping of mouse positions.
 *
 * One SDL window carries the Direct3D 9 device and a Win32 menu bar, which
 * is attached only in windowed mode.  Menu commands arrive through the
 * event pump as WM_COMMAND messages; each changes a setting, saves the
 * settings, renews the marks and forces a frame. */
#include "window.h"
#include "frame.h"
#include "options.h"
#include "presenter.h"

#include <stdlib.h>

#include <SDL.h>
#include <SDL_syswm.h>

// main_menu stays 0 until build_menu runs, and menu_update_checks does nothing while it is 0;
// main_hwnd is the Win32 handle of main_window, taken from SDL once at start.
SDL_Window *main_window;
HWND main_hwnd;
HMENU main_menu;

// The title is set at window creation and set again when the FPS display is turned off.
#define WINDOW_TITLE "Xandrel Quendar"
#define FATAL_NO_D3D "Direct3D 9 is not available on this PC."

/* The game's items and the hi-res renderer's scales, when the build has them. */
void game_menu_add_view_items(HMENU video_menu) __attribute__((weak));
// Weak declarations resolve to null when no definition is linked, so every use below tests the
// pointer before calling it.
void game_menu_add_input_items(HMENU input_menu) __attribute__((weak));
void game_menu_update_checks(HMENU menu) __attribute__((weak));
int game_menu_command(int id) __attribute__((weak));
const char *game_controls_text(void) __attribute__((weak));
const char *game_about_text(void) __attribute__((weak));
u32 hr_scale_mask(void) __attribute__((weak));

// Only whether the variable exists counts; its value is never read.
static int env_set(const char *name) { return getenv(name) != 0; }

/* ---- the menu ------------------------------------------------------------------ */

static void append(HMENU m, UINT flags, UINT_PTR id, const char *label)
{
    // The UTF-8 label is widened for AppendMenuW; 200 wide characters is the longest label kept.
    wchar_t wide[200];
    // A null label is what separator passes: the item then has no text.
    if (!label) {
        AppendMenuW(m, flags, id, 0);
        return;
    }
    MultiByteToWideChar(CP_UTF8, 0, label, -1, wide, 200);
    // The last element is set to 0 so the string handed on ends inside the buffer, whatever the
    // conversion wrote.
    wide[199] = 0;
    AppendMenuW(m, flags, id, wide);
}

static void item(HMENU m, u32 id, const char *label) { append(m, MF_STRING, id, label); }
static void separator(HMENU m) { append(m, MF_SEPARATOR, 0, 0); }
static void greyed(HMENU m, const char *label) { append(m, MF_STRING | MF_GRAYED, 0, label); }

static HMENU submenu(HMENU parent, const char *label)
{
    HMENU m = CreatePopupMenu();
    // With MF_POPUP the id argument carries the popup's handle, which is how the child menu hangs
    // under its label.
    append(parent, MF_POPUP | MF_STRING, (UINT_PTR)m, label);
    return m;
}

/* The nearest of the usual video heights, a tie going to the lower one. */
static const char *height_class(u32 rows)
{
    // best starts at 480 and moves only on a strictly smaller distance, so a tie keeps the lower
    // height: 600 rows is 120 from both 480 and 720 and gives "480p"; 800 gives "720p", 1000 and
    // 1200 give "1080p".
    static const u32 heights[] = {480, 720, 1080, 1440, 2160};
    static const char *names[] = {"480p", "720p", "1080p", "1440p / 2K", "4K"};
    u32 best = 0;
    for (u32 i = 1; i < 5; i++) {
        u32 d = rows > heights[i] ? rows - heights[i] : heights[i] - rows;
        u32 bd = rows > heights[best] ? rows - heights[best] : heights[best] - rows;
        if (d < bd)
            best = i;
    }
    return names[best];
}

static void build_video_menu(HMENU video)
{
    char label[120];
    HMENU res = submenu(video, "&Internal Resolution");
    // Bit s of the mask offers scale s; the fallback 0x7E sets bits 1 to 6, so every scale from 1x
    // to 6x is listed.
    u32 mask = hr_scale_mask ? hr_scale_mask() : 0x7E;
    for (u32 s = 1; s <= 6; s++) {
        if (!(mask & (1u << s)))
            continue;
        if (s == 1)
            snprintf(label, sizeof label, "1x  (%dx%d)  Native", 320, 200);
        else
            snprintf(label, sizeof label, "%ux  (%ux%u)  %s-class", s, 320 * s, 200 * s, height_class(200 * s));
        // Ids 1001 to 1006 are the scale plus 1000, which run_command and menu_update_checks both
        // rely on.
        item(res, 1000 + s, label);
    }
    separator(res);
    greyed(res, "3D scenes are rendered at this size; videos use the upscale filter");

    HMENU aspect = submenu(video, "&Aspect Ratio");
    // Each aspect id minus 1100 is the opt_aspect value it selects (0 keep 4:3, 1 stretch, 2
    // integer).
    item(aspect, 1100, "Keep aspect 4:3  (black bars if the window doesn't match)");
    item(aspect, 1101, "Stretch to window");
    item(aspect, 1102, "Integer scaling  (pixel-exact)");

    HMENU wide = submenu(video, "&Widescreen");
    item(wide, 1900, "Off  (the whole 4:3 picture)");
    item(wide, 1901, "Zoom to the picture  (removes black bars, never cuts or stretches)");
    item(wide, 1902, "Fill the screen  (cuts a little off the top and bottom, no stretching)");
    separator(wide);
    greyed(wide, "Needs Aspect Ratio: Keep aspect 4:3");

    HMENU filter = submenu(video, "Upscale &Filter");
    // xBR comes first in the menu but its id 1204 means opt_filter 4; marks and commands go by id,
    // not by position.
    item(filter, 1204, "xBR  (smooth edges, sharp - best for this game)");
    separator(filter);
    item(filter, 1200, "Nearest  (sharp pixels)");
    item(filter, 1201, "Bilinear  (smooth)");
    item(filter, 1202, "Bicubic  (sharp + smooth)");
    item(filter, 1203, "Sharp bilinear  (crisp pixels, even sizes)");

    item(video, 1300, "Anti-aliasing (&FXAA)");

    HMENU sharp = submenu(video, "&Sharpening (contrast adaptive)");
    item(sharp, 1310, "Off");
    item(sharp, 1311, "Low");
    item(sharp, 1312, "Medium");
    item(sharp, 1313, "High");

    if (game_menu_add_view_items)
        game_menu_add_view_items(video);
}

// Entry i belongs to id 1600 + i and entry 0 means no limit; sensitivities entry i belongs to id
// 1810 + i.
static const s32 frame_limits[7] = {0, 15, 20, 25, 30, 35, 60};
static const s32 sensitivities[8] = {25, 50, 75, 100, 150, 200, 300, 400};

static void build_view_menu(HMENU view)
{
    char label[80];
    HMENU size = submenu(view, "&Window Size");
    // The same three sizes appear again in run_command and must stay in step with this table by
    // index.
    static const s32 sizes[3][2] = {{640, 480}, {1280, 960}, {1920, 1440}};
    for (u32 i = 0; i < 3; i++) {
        snprintf(label, sizeof label, "%d x %d", sizes[i][0], sizes[i][1]);
        item(size, 1501 + i, label);
    }
    // The text after the tab is shown right-aligned as the shortcut label.
    item(view, 1510, "&Fullscreen\tAlt+Enter");
    separator(view);
    item(view, 1511, "Show FPS in title");
    HMENU limit = submenu(view, "Frame &limit  (game speed)");
    item(limit, 1600, "Off  (the game may run too fast)");
    for (u32 i = 1; i < 7; i++) {
        snprintf(label, sizeof label, "%d fps%s", frame_limits[i], frame_limits[i] == 30 ? "  (default)" : "");
        item(limit, 1600 + i, label);
    }
}

static void build_input_menu(HMENU input)
{
    char label[80];
    if (game_menu_add_input_items)
        game_menu_add_input_items(input);
    HMENU sens = submenu(input, "Mouse &sensitivity");
    for (u32 i = 0; i < 8; i++) {
        snprintf(label, sizeof label, "%d%%%s", sensitivities[i], sensitivities[i] == 100 ? "  (default)" : "");
        item(sens, 1810 + i, label);
    }
    item(input, 1800, "&Invert mouse Y");
}

static void build_menu(void)
{
    main_menu = CreateMenu();
    build_video_menu(submenu(main_menu, "&Video"));
    build_view_menu(submenu(main_menu, "Vie&w"));
    build_input_menu(submenu(main_menu, "&Input"));
    HMENU help = submenu(main_menu, "&Help");
    item(help, 1700, "&Controls...");
    item(help, 1701, "&About...");
}

static void radio(u32 first, u32 last, s32 value)
{
    // Every item in the range is unchecked first, so a value outside it leaves none marked: a
    // render scale of 0 gives -1 and nothing is checked.
    for (u32 id = first; id <= last; id++)
        CheckMenuItem(main_menu, id, MF_BYCOMMAND | MF_UNCHECKED);
    u32 chosen = first + (u32)value;
    if (value >= 0 && chosen <= last)
        CheckMenuRadioItem(main_menu, first, last, chosen, MF_BYCOMMAND);
}

static void check(u32 id, int on)
{
    CheckMenuItem(main_menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

void menu_update_checks(void)
{
    if (!main_menu)
        return;
    radio(1001, 1006, opt_render_scale - 1);
    radio(1100, 1102, opt_aspect);
    radio(1200, 1204, opt_filter);
    radio(1310, 1313, opt_sharpen);
    radio(1900, 1902, opt_widescreen);
    check(1300, opt_fxaa);
    // Id 1910 is not appended by the builders in this file; CheckMenuItem on an id the menu lacks
    // changes nothing.
    check(1910, opt_hd_text);
    check(1510, opt_fullscreen);
    check(1511, opt_show_fps);
    // Frame limits are values, not indices, so each item is checked by comparison; a limit missing
    // from the table leaves none checked.
    for (u32 i = 0; i < 7; i++)
        check(1600 + i, opt_frame_limit == frame_limits[i]);
    check(1800, opt_invert_mouse_y);
    if (game_menu_update_checks)
        game_menu_update_checks(main_menu);
    for (u32 i = 0; i < 8; i++)
        check(1810 + i, opt_mouse_sensitivity == sensitivities[i]);
}

static void message_box(const char *title, const char *text)
{
    // A missing text shows an empty box instead of passing null.
    MessageBoxA(main_hwnd, text ? text : "", title, MB_OK | MB_ICONINFORMATION);
}

/* Runs one command; 0 for the commands after which nothing more happens. */
static int run_command(u32 id)
{
    // Each range maps its id straight to an option value by subtracting the range's first id.
    if (id >= 1001 && id <= 1006) {
        opt_render_scale = (s32)id - 1000;
    } else if (id >= 1100 && id <= 1102) {
        opt_aspect = (s32)id - 1100;
    } else if (id >= 1200 && id <= 1204) {
        opt_filter = (s32)id - 1200;
    } else if (id == 1300) {
        opt_fxaa = !opt_fxaa;
    } else if (id >= 1310 && id <= 1313) {
        opt_sharpen = (s32)id - 1310;
    } else if (id >= 1501 && id <= 1503) {
        static const s32 sizes[3][2] = {{640, 480}, {1280, 960}, {1920, 1440}};
        video_set_window_size(sizes[id - 1501][0], sizes[id - 1501][1]);
        // Returning 0 skips the save and the forced frame in menu_command; the window change
        // itself does its own work.
        return 0;
    } else if (id == 1510) {
        video_set_fullscreen(!opt_fullscreen);
        return 0;
    } else if (id == 1511) {
        opt_show_fps = !opt_show_fps;
        // Turning the display off writes the plain title back; otherwise the last FPS text would
        // stay in the title.
        if (!opt_show_fps)
            video_set_title(WINDOW_TITLE);
    } else if (id >= 1600 && id <= 1606) {
        opt_frame_limit = frame_limits[id - 1600];
    } else if (id == 1700) {
        message_box("Xandrel Quendar - Controls", game_controls_text ? game_controls_text() : 0);
        return 0;
    } else if (id == 1701) {
        message_box("About", game_about_text ? game_about_text() : 0);
        return 0;
    } else if (id == 1800) {
        opt_invert_mouse_y = !opt_invert_mouse_y;
    } else if (id >= 1810 && id <= 1817) {
        opt_mouse_sensitivity = sensitivities[id - 1810];
    } else if (id >= 1900 && id <= 1902) {
        opt_widescreen = (s32)id - 1900;
        // Zoom and fill also force Keep aspect 4:3, which the greyed note says they need.
        if (id != 1900)
            opt_aspect = 0;
    } else if (id == 1910) {
        opt_hd_text = !opt_hd_text;
    } else {
        // Unknown ids go to the game's handler, whose result decides whether the settings are
        // saved and a frame is drawn; without one nothing follows.
        return game_menu_command ? game_menu_command((int)id) : 0;
    }
    return 1;
}

void menu_command(u32 id)
{
    // The order is fixed: the changed setting is saved, the marks are renewed from the options,
    // then a frame is forced so the change shows at once.
    if (!run_command(id))
        return;
    opt_save();
    menu_update_checks();
    video_frame(1);
}

/* ---- window states ------------------------------------------------------------------ */

static void attach_menu(void)
{
    if (main_hwnd && main_menu)
        SetMenu(main_hwnd, main_menu);
}

void video_set_fullscreen(int on)
{
    opt_fullscreen = on ? 1 : 0;
    // Under XQ_HIDDEN only the option, its saved state and the marks change; the window is left as
    // it is.
    if (main_window && !env_set("XQ_HIDDEN")) {
        if (on) {
            // The menu bar comes off before going fullscreen and goes back after leaving it, so it
            // is on the window only in windowed mode.
            SetMenu(main_hwnd, 0);
            SDL_SetWindowFullscreen(main_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        } else {
            SDL_SetWindowFullscreen(main_window, 0);
            attach_menu();
        }
    }
    opt_save_fullscreen();
    menu_update_checks();
}

void video_set_window_size(s32 width, s32 height)
{
    // Leaving fullscreen first makes the size apply to a normal window.
    if (opt_fullscreen)
        video_set_fullscreen(0);
    if (!main_window || !main_hwnd)
        return;
    /* restoring a window that is neither minimised nor maximised would
     * also show a hidden one */
    if (SDL_GetWindowFlags(main_window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED))
        SDL_RestoreWindow(main_window);
    // The requested size is the client area; AdjustWindowRect widens it to the outer size for the
    // window's style, e.g. 640x480 plus the borders, caption and menu bar.
    RECT r = {0, 0, width, height};
    /* the menu bar counts when it is on the window */
    AdjustWindowRect(&r, (DWORD)GetWindowLongPtrA(main_hwnd, GWL_STYLE), GetMenu(main_hwnd) != 0);
    // Only the size changes; SWP_NOMOVE keeps the position and SWP_NOZORDER the stacking.
    SetWindowPos(main_hwnd, 0, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
}

int video_has_focus(void)
{
    // && binds tighter than ?:, so the result is 1 only when a window exists and holds input
    // focus.
    return main_window && (SDL_GetWindowFlags(main_window) & SDL_WINDOW_INPUT_FOCUS) ? 1 : 0;
}

int video_client_size(s32 *width, s32 *height)
{
    *width = *height = 0;
    RECT r;
    // Both outputs stay 0 when there is no window or the client rectangle cannot be read.
    if (!main_hwnd || !GetClientRect(main_hwnd, &r))
        return 0;
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return 1;
}

double video_client_aspect(void)
{
    s32 w, h;
    // A zero-height client area, as a minimised window can have, gives 0.0 instead of a division
    // by zero.
    if (!video_client_size(&w, &h) || h <= 0)
        return 0.0;
    return (double)w / (double)h;
}

void video_set_title(const char *text)
{
    if (main_window)
        SDL_SetWindowTitle(main_window, text);
}

/* ---- mouse mapping -------------------------------------------------------------------- */

/* The picture rectangle of the current client area; 0 without a window, a
 * readable client area or a video mode. */
static int picture_of_client(s32 *px, s32 *py, s32 *pw, s32 *ph)
{
    s32 cw, ch;
    // A zero mode size would make client_x_of divide by zero.
    if (!main_window || !video_client_size(&cw, &ch) || !video_width || !video_height)
        return 0;
    // The client size is clamped to at least 1 pixel before the rectangle is computed.
    video_picture_rect(cw < 1 ? 1 : cw, ch < 1 ? 1 : ch, px, py, pw, ph);
    return 1;
}

/* The game column and row of a client position in the picture rectangle:
 * positions in the black bars map outside the frame. */
static s32 game_x_at(s32 x, s32 px, s32 pw) { return (s32)((s64)(x - px) * (s64)video_width / pw); }

// The picture shows rows from crop top t to crop bottom b as fractions of the height: with 200
// rows, t 0.1, b 0.9 and a 900-pixel picture, y 450 maps to 450 * 200 * 0.8 / 900 + 20 = 100.
static s32 game_y_at(s32 y, s32 py, s32 ph)
{
    double rows = (double)video_height, t = video_crop_top, b = video_crop_bottom;
    return (s32)((double)(y - py) * rows * (b - t) / ph + rows * t);
}

void video_window_to_game(s32 x, s32 y, s32 *gx, s32 *gy)
{
    s32 px, py, pw, ph;
    // Without a picture rectangle the position passes through unchanged.
    if (!picture_of_client(&px, &py, &pw, &ph)) {
        *gx = x;
        *gy = y;
        return;
    }
    *gx = game_x_at(x, px, pw);
    *gy = game_y_at(y, py, ph);
}

/* Of the first estimate and its two neighbours, the first client position
 * that maps back to the game pixel, else the estimate.  The truncated
 * inverse alone lands one client pixel short of a game pixel whose left or
 * top edge falls inside a client pixel (at 4.5 client pixels a game pixel,
 * game x 1 went to client x 4, which maps back to game x 0), and the
 * pointer's next position report would move the game's mouse off the pixel
 * the guest put it on. */
static const s32 client_steps[3] = {0, 1, -1};

static s32 client_x_of(s32 gx, s32 px, s32 pw)
{
    // The product is taken in 64 bits before the division; the steps 0, +1, -1 try the estimate
    // itself first.
    s32 c = px + (s32)((s64)pw * gx / (s64)video_width);
    for (u32 i = 0; i < 3; i++)
        if (game_x_at(c + client_steps[i], px, pw) == gx)
            return c + client_steps[i];
    return c;
}

static s32 client_y_of(s32 gy, s32 py, s32 ph)
{
    // The inverse is worked in float while game_y_at uses double; the neighbour search absorbs the
    // rounding gap. With 200 rows, no crop and a 900-pixel picture, row 100 gives client 450,
    // which maps back to 100.
    float rows = (float)video_height, t = video_crop_top, b = video_crop_bottom;
    s32 c = (s32)(((float)gy - rows * t) * (float)ph / ((b - t) * rows) + (float)py);
    for (u32 i = 0; i < 3; i++)
        if (game_y_at(c + client_steps[i], py, ph) == gy)
            return c + client_steps[i];
    return c;
}

int video_game_to_client(s32 gx, s32 gy, s32 *cx, s32 *cy)
{
    s32 px, py, pw, ph;
    // On failure the outputs are left untouched.
    if (!picture_of_client(&px, &py, &pw, &ph))
        return 0;
    *cx = client_x_of(gx, px, pw);
    *cy = client_y_of(gy, py, ph);
    return 1;
}

void video_warp_mouse(s32 gx, s32 gy)
{
    s32 cx, cy;
    // The pointer is moved only for a visible, focused window whose picture rectangle can be
    // worked out.
    if (env_set("XQ_HIDDEN") || !main_hwnd || !video_has_focus() || !video_game_to_client(gx, gy, &cx, &cy))
        return;
    SDL_WarpMouseInWindow(main_window, cx, cy);
}

/* ---- start ----------------------------------------------------------------------------- */

static void grey_ramp(void)
{
    // Entry i gets i / 4 in all three components, 0 to 63, the range of a 6-bit DAC: entry 255 is
    // 63, 63, 63.
    for (u32 i = 0; i < 256; i++)
        video_set_dac(i, i / 4, i / 4, i / 4);
    dac_dirty = 1;
}

void video_init(void)
{
    // The guest video memory is committed before anything else; failing here ends the run.
    if (!rt_commit_guest(VESA_STORE_BASE, VESA_STORE_SIZE))
        rt_fatal("cannot commit video memory");
    // Both hints name icon resource 1 of the executable for the large and the small window icon.
    SDL_SetHint("SDL_WINDOWS_INTRESOURCE_ICON", "1");
    SDL_SetHint("SDL_WINDOWS_INTRESOURCE_ICON_SMALL", "1");
    int hidden = env_set("XQ_HIDDEN");
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    // XQ_HIDDEN wins over the fullscreen setting; only an opt_fullscreen of exactly 1 creates the
    // window fullscreen.
    if (hidden)
        flags |= SDL_WINDOW_HIDDEN;
    else if (opt_fullscreen == 1)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    main_window = SDL_CreateWindow(WINDOW_TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 960, flags);
    if (!main_window)
        rt_fatal("SDL window: %s", SDL_GetError());

    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // Without a window handle the run ends with the Direct3D message; the SDL error goes only to
    // the log.
    if (!SDL_GetWindowWMInfo(main_window, &info) || !info.info.win.window) {
        rt_log("video: no window handle: %s\n", SDL_GetError());
        rt_fatal(FATAL_NO_D3D);
    }
    main_hwnd = info.info.win.window;

    // The device needs the handle, the shaders need the device, and video_ready is set only once
    // both are done.
    if (!video_create_device(main_hwnd))
        rt_fatal(FATAL_NO_D3D);
    video_create_shaders();
    rt_log("video: Direct3D 9, back buffer %ux%u\n", present_params.BackBufferWidth,
           present_params.BackBufferHeight);
    video_ready = 1;

    // The menu is built and marked even under XQ_NOMENU, which only keeps it off the window.
    build_menu();
    menu_update_checks();
    /* XQ_NOMENU stops start-up here: no menu bar, the window at its
     * creation size, no system window events (so no menu commands), the DAC
     * as it was and the host cursor visible */
    if (env_set("XQ_NOMENU")) {
        rt_log("video: menu disabled\n");
        return;
    }
    // After SetMenu the bar takes its height from the client area; setting the size again gives
    // back a 1280x960 client area.
    if (opt_fullscreen == 0) {
        attach_menu();
        SDL_SetWindowSize(main_window, 1280, 960);
    }
    s32 a, b;
    const char *size = getenv("XQ_WINSIZE");
    // XQ_WINSIZE is "WxH", e.g. "800x600", a client size that goes through video_set_window_size
    // so the menu bar is counted.
    if (size && sscanf(size, "%dx%d", &a, &b) == 2)
        video_set_window_size(a, b);
    const char *pos = getenv("XQ_WINPOS");
    // XQ_WINPOS is "x,y", the window's screen position.
    if (pos && sscanf(pos, "%d,%d", &a, &b) == 2)
        SDL_SetWindowPosition(main_window, a, b);
    // System window events must be enabled for the menu's WM_COMMAND messages to come through the
    // event pump.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    grey_ramp();
    // The host cursor is hidden for the rest of the run.
    SDL_ShowCursor(0);
}

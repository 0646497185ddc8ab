// Coverage-guided fuzzing of the settings file's reader (runtime/video/
// options.cpp) on hand-edited or damaged quendar_pc.ini texts.  The profile
// and file calls are answered from the text in memory by the stand-in
// windows.h in options_win/ and the functions below, which read it the way
// the profile functions do: sections and keys without regard to case, the
// first of repeated ones, blanks around keys and values dropped, one pair
// of surrounding quotes dropped, values cut to the caller's buffer; the
// integer reader takes blanks, a sign, a 0x/0o/0b prefix and digits and
// wraps at 32 bits.
//
// The input is one flags byte and the file's text.  Flags bit 0: the file
// does not exist yet (the default text is written first); bit 1: writes
// fail.  The run is opt_load, then every key the runtime reads with its
// range, the host list into its 512-byte buffer and into a small one, and a
// save.  Each value must lie in its range; a key that is missing must give
// its clamped default, and a plain decimal number (not cut by the 64-byte
// buffer) the nearer bound when it is out of range, else itself.
//
// build: runtime/video/options.cpp -Itools/covfuzz/options_win -Iruntime -Iruntime/core
// build: -Wno-ignored-attributes -Wno-format
// seeds: for t in '[video]\r\nSettingsVersion=1\r\nFilter=0\r\nSharpen=3\r\nAspect=2\r\n' '[video]\r\nSettingsVersion=2\r\nFullscreen=banana\r\nFilter=3\r\nAspect=7\r\nRenderScale=1000\r\nSharpen=\r\nFXAA=+1\r\nWidescreen=1x\r\nShowFPS=-0\r\n[input]\r\nMouseSensitivity=5\r\n[game]\r\nGameSpeed=250\r\nMouseSpeed=9\r\n' '[game]\r\nGameSpeed=4294967396\r\n[net]\r\nPort=0x4545\r\nConnect=host.example:17734, 10.0.0.1\r\n'; do printf "\\000$t" > "$corpus/$(printf '%s' "$t" | md5sum | cut -c1-8)"; printf "\\001$t" > "$corpus/$(printf 'n%s' "$t" | md5sum | cut -c1-8)"; done
#include "video/options.h"

#include <windows.h>

#include <ctype.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

void rt_log(const char *fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
}

// ---- the settings file in memory -------------------------------------------

static std::string ini_text;
static bool ini_exists, writes_fail;

static std::string trim(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t'))
        a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t'))
        b--;
    return s.substr(a, b - a);
}

struct ini_line {
    std::string section; // the section it is in
    std::string key;     // empty for a line without '='
    std::string value;
};

static std::vector<ini_line> ini_lines(void)
{
    std::vector<ini_line> lines;
    std::string section;
    size_t at = 0;
    while (at < ini_text.size()) {
        size_t end = ini_text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = ini_text.size();
        std::string line = trim(ini_text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            section = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        ini_line l = {section, trim(line.substr(0, eq)), trim(line.substr(eq + 1))};
        std::string &v = l.value;
        if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
            v = v.substr(1, v.size() - 2);
        lines.push_back(l);
    }
    return lines;
}

static bool ini_find(const char *section, const char *key, std::string *value)
{
    if (!ini_exists)
        return false;
    for (const ini_line &l : ini_lines()) {
        if (strcasecmp(l.section.c_str(), section) == 0 && strcasecmp(l.key.c_str(), key) == 0) {
            *value = l.value;
            return true;
        }
    }
    return false;
}

DWORD GetPrivateProfileStringA(const char *section, const char *key, const char *def, char *out, DWORD size,
                               const char *file)
{
    (void)file;
    if (size == 0)
        return 0;
    std::string v;
    if (!ini_find(section, key, &v))
        v = def ? def : "";
    size_t n = v.size() < size - 1 ? v.size() : size - 1;
    memcpy(out, v.data(), n);
    out[n] = 0;
    return (DWORD)n;
}

UINT GetPrivateProfileIntA(const char *section, const char *key, int def, const char *file)
{
    char buf[30];
    if (GetPrivateProfileStringA(section, key, "", buf, sizeof buf, file) == 0)
        return (UINT)def;
    const char *p = buf;
    while (*p == ' ' || *p == '\t')
        p++;
    int negative = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        base = 16, p += 2;
    else if (p[0] == '0' && (p[1] == 'o' || p[1] == 'O'))
        base = 8, p += 2;
    else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B'))
        base = 2, p += 2;
    uint32_t v = 0;
    for (;; p++) {
        unsigned d = isdigit((unsigned char)*p) ? (unsigned)(*p - '0')
                     : isxdigit((unsigned char)*p) ? (unsigned)(tolower((unsigned char)*p) - 'a' + 10)
                                                   : 99;
        if (d >= base)
            break;
        v = v * base + d;
    }
    return negative ? 0u - v : v;
}

BOOL WritePrivateProfileStringA(const char *section, const char *key, const char *text, const char *file)
{
    (void)file;
    if (writes_fail)
        return 0;
    ini_exists = true;
    // appended as a section of its own: the first of repeated keys is read,
    // so an existing key is renamed out of the way first
    std::string k = key;
    for (size_t at = 0; (at = ini_text.find(k + "=", at)) != std::string::npos; at++)
        ini_text[at] = '#';
    ini_text += std::string("\r\n[") + section + "]\r\n" + key + "=" + (text ? text : "") + "\r\n";
    return 1;
}

DWORD GetFileAttributesA(const char *path)
{
    (void)path;
    return ini_exists ? FILE_ATTRIBUTE_NORMAL : INVALID_FILE_ATTRIBUTES;
}

HANDLE CreateFileA(const char *path, DWORD access, DWORD share, void *security, DWORD disposition, DWORD flags,
                   HANDLE templ)
{
    (void)path, (void)access, (void)share, (void)security, (void)disposition, (void)flags, (void)templ;
    if (writes_fail)
        return INVALID_HANDLE_VALUE;
    ini_exists = true;
    ini_text.clear();
    return (HANDLE)&ini_text;
}

BOOL WriteFile(HANDLE file, const void *data, DWORD size, DWORD *written, void *overlapped)
{
    (void)file, (void)overlapped;
    ini_text.append((const char *)data, size);
    *written = size;
    return 1;
}

BOOL CloseHandle(HANDLE h)
{
    (void)h;
    return 1;
}

DWORD GetLastError(void) { return 5; }

// ---- the checks ----------------------------------------------------------------

static s32 clamp(long long v, s32 min, s32 max) { return v >= max ? max : v < min ? min : (s32)v; }

// The number a plain decimal text stands for, held at +-2^62 (any such
// value is out of every range); false for any other text.
static bool plain_decimal(const std::string &t, long long *v)
{
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        negative = t[i++] == '-';
    if (i == t.size())
        return false;
    long long x = 0;
    for (; i < t.size(); i++) {
        if (t[i] < '0' || t[i] > '9')
            return false;
        x = x < (1ll << 58) ? x * 10 + (t[i] - '0') : 1ll << 62;
    }
    *v = negative ? -x : x;
    return true;
}

static void check_int(const char *section, const char *key, s32 def, s32 min, s32 max)
{
    s32 got = opt_get_int(section, key, def, min, max);
    if (got < min || got > max)
        abort();
    std::string raw;
    long long v;
    if (!ini_find(section, key, &raw)) {
        if (got != clamp(def, min, max))
            abort();
    } else if (raw.size() < 63 && plain_decimal(raw, &v) && got != clamp(v, min, max)) {
        abort();
    }
}

struct int_key {
    const char *section, *key;
    s32 def, min, max;
};

// Every key the runtime reads, with its range.
static const int_key int_keys[] = {
    {"video", "Fullscreen", 1, 0, 1},      {"video", "Filter", 4, 0, 4},
    {"video", "Sharpen", 1, 0, 3},         {"video", "FXAA", 0, 0, 1},
    {"video", "Aspect", 0, 0, 2},          {"video", "VSync", 1, 0, 1},
    {"video", "RenderScale", 4, 1, 6},     {"video", "ShowFPS", 0, 0, 1},
    {"video", "FrameLimit", 0, 0, 200},    {"video", "Widescreen", 1, 0, 2},
    {"video", "HDText", 1, 0, 1},          {"video", "SettingsVersion", 1, INT32_MIN, INT32_MAX},
    {"input", "MouseSensitivity", 100, 10, 800}, {"input", "InvertMouseY", 0, 0, 1},
    {"game", "Mouse", 1, 0, 1},            {"game", "MouseSpeed", 3, 1, 5},
    {"game", "MouseLook", 1, 0, 1},        {"game", "WideView", 1, 0, 1},
    {"game", "SkipIntro", 0, 0, 1},        {"game", "GameSpeed", 100, 25, 400},
    {"game", "MovieLines", 1, 0, 1},       {"net", "Port", 17733, 1024, 65535},
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    ini_exists = !(data[0] & 1);
    writes_fail = data[0] & 2;
    ini_text.assign((const char *)data + 1, size - 1);
    opt_template_source = 0;
    opt_load("C:\\game");
    for (s32 v : {opt_fullscreen, opt_filter, opt_sharpen, opt_fxaa, opt_aspect, opt_vsync, opt_render_scale,
                  opt_show_fps, opt_frame_limit, opt_widescreen, opt_hd_text, opt_mouse_sensitivity,
                  opt_invert_mouse_y})
        if (v < 0 || v > 800)
            abort();
    if (opt_render_scale < 1 || opt_render_scale > 6 || opt_mouse_sensitivity < 10)
        abort();
    for (const int_key &k : int_keys)
        check_int(k.section, k.key, k.def, k.min, k.max);
    // the second read of every key goes through the reported-keys table
    for (const int_key &k : int_keys)
        check_int(k.section, k.key, k.def, k.min, k.max);

    // the host list into exact-size heap buffers
    u32 small = 1 + data[0] % 16;
    for (u32 n : {512u, small}) {
        std::vector<char> buf(n, 'Z');
        opt_get_string("net", "Connect", "", buf.data(), n);
        if (memchr(buf.data(), 0, n) == 0)
            abort();
    }
    opt_save();
    opt_save_fullscreen();
    return 0;
}

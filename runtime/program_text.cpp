// The fixed script texts around every cart program, the code tabs of the working cart, and the
// mapping of a line of the compiled text back to a line in a code tab.
#include "runtime/console_text.h"
#include "runtime/program.h"

#include "cart/cart.h"
#include "cart/include.h"
#include "cart/storage/storage.h"
#include "framework/ctext.h"
#include "framework/file.h"
#include "framework/mem.h"
#include "hardware/console_state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Two lines: the comment that error messages name the compiled text by, and one line of code.
// The natives are captured into locals, and their globals cleared at the end, so that only these
// wrappers reach them.
const char program_header[] =
    "-- ruma-7 header\n"
    "do "
    "local _refund_cpu_=__refund_cpu__ local _pairs=__pairs__ local _ipairs=__ipairs__ "
    "local _type=__type local _tostr=__tostr local _stop=__stop local _print=__print "
    "local _printh=__printh local _tostring=__tostring__ local _load=__load local _stat=stat "
    "local _extcmd=__extcmd local __menuitem=_menuitem "
    "local _yielded_to_escape_slice=__yielded_to_escape_slice local _coresume=__coresume "
    "local _select=__select local _superyield=__superyield local _mid=mid "
    "local _last_menuitem_index=0 local _last_menuitem_callback=function() end "
    "_pausemenu=_pausemenu or {} "
    "function menuitem(index,label,callback) "
    "if index==nil then index=_last_menuitem_index end "
    "if callback==nil then callback=_last_menuitem_callback end "
    "if _type(index)~=\"number\" then _stop(\"bad menuitem index\") return end "
    "local i=index&0xff if i<1 or i>5 then return end "
    "_pausemenu[i]={label=label,callback=callback} __menuitem(index,label) end "
    "function pairs(c) if c==nil then return function() end end return _pairs(c) end "
    "function ipairs(c) if c==nil then return function() end end return _ipairs(c) end "
    "function all(c) if c==nil or #c==0 then return function() end end "
    "local n=#c if n>16 then n=16 end _refund_cpu_(-n) local i=1 local last=nil "
    "return function() if last~=nil and c[i]==last then i=i+1 end "
    "while c[i]==nil and i<=#c do i=i+1 end last=c[i] _refund_cpu_(-17) return last end end "
    "function foreach(c,f) for v in all(c) do f(v) end end "
    "function tostr(...) if _select(\"#\",...)>=3 then return _tostr(...) end local x=... "
    "local t=_type(x) if t==\"table\" then local m=getmetatable(x) "
    "if m and m.__tostring then return _tostring(x) end end "
    "if (t==\"table\" or t==\"function\") and _select(\"#\",...)>=2 then return _tostring(x) end "
    "return _tostr(...) end "
    "function stop(...) if _select(\"#\",...)==0 then return _stop() end "
    "return _stop(tostr((...)),_select(2,...)) end "
    "function print(...) if _select(\"#\",...)==0 then return _print() end "
    "return _print(tostr((...)),_select(2,...)) end "
    "function printh(...) if _select(\"#\",...)==0 then return _printh() end "
    "return _printh(tostr((...)),_select(2,...)) end "
    "function load(...) local r=_load(...) flip() local s=_stat(107) or 0 "
    "if s>0 then return true end if s==-1 then return false,\"could not find cart\" end "
    "if s==-2 then return false,\"could not fetch cart\" end "
    "if s==-3 then return false,\"could not connect to bbs\" end "
    "if s<0 or r==nil then return false,\"access denied\" end return r end "
    "function extcmd(cmd,...) local r=_extcmd(cmd,...) "
    "if cmd==\"go_back\" or cmd==\"breadcrumb\" then flip() end return r end "
    "function coresume(c,...) _yielded_to_escape_slice(0) local r=pack(_coresume(c,...)) "
    "while _yielded_to_escape_slice() and costatus(c)==\"suspended\" do "
    "_yielded_to_escape_slice(0) r=pack(_coresume(c,...)) end "
    "_yielded_to_escape_slice(0) return unpack(r,1,r.n) end "
    "function flip() local open=true while open do open=false "
    "for i=1,5 do local v=_get_menu_item_selected(i) local item=_pausemenu[i] "
    "if v and item then _last_menuitem_index=i _last_menuitem_callback=item.callback "
    "if item.callback(v) or (v&3)~=0 then open=true end end end "
    "if open then extcmd(\"pause\",1) _superyield() end end __flip() end "
    "end "
    "__refund_cpu__=nil __ipairs__=nil __pairs__=nil __tostr=nil __stop=nil __print=nil "
    "__printh=nil __load=nil __extcmd=nil __tostring__=nil __yielded_to_escape_slice=nil "
    "__coresume=nil __select=nil __superyield=nil ";

// The 26 one-character globals of console characters 128-153: fill patterns (0.5: transparent)
// and button numbers, unless the program's environment already holds a value.
const char glyph_constants[] =
    "\x80" "=" "\x80" " or 0.5 "
    "\x81" "=" "\x81" " or 23130.5 "
    "\x82" "=" "\x82" " or 20767.5 "
    "\x83" "=" "\x83" " or 3 "
    "\x84" "=" "\x84" " or 32125.5 "
    "\x85" "=" "\x85" " or -18402.5 "
    "\x86" "=" "\x86" " or -1632.5 "
    "\x87" "=" "\x87" " or 20927.5 "
    "\x88" "=" "\x88" " or -19008.5 "
    "\x89" "=" "\x89" " or -26208.5 "
    "\x8a" "=" "\x8a" " or -20192.5 "
    "\x8b" "=" "\x8b" " or 0 "
    "\x8c" "=" "\x8c" " or -24351.5 "
    "\x8d" "=" "\x8d" " or -25792.5 "
    "\x8e" "=" "\x8e" " or 4 "
    "\x8f" "=" "\x8f" " or -20032.5 "
    "\x90" "=" "\x90" " or -2560.5 "
    "\x91" "=" "\x91" " or 1 "
    "\x92" "=" "\x92" " or -20128.5 "
    "\x93" "=" "\x93" " or 6943.5 "
    "\x94" "=" "\x94" " or 2 "
    "\x95" "=" "\x95" " or -2624.5 "
    "\x96" "=" "\x96" " or 31455.5 "
    "\x97" "=" "\x97" " or 5 "
    "\x98" "=" "\x98" " or 3855.5 "
    "\x99" "=" "\x99" " or 21845.5 ";

// Each local takes the global in the same place of the second list, so both lists must keep the
// same names in the same order; a name moved in one alone would bind a local to another function
// without any error. The literals join with nothing between them, so the commas at the line ends
// and the space before the second statement are part of the script. No line break may be added,
// because find_tab_line counts on a fixed number of lines before the program.
const char global_api_locals[] =
    "local time,sub,chr,ord,tostr,tonum,add,del,deli,clip,color,pal,palt,fillp,pget,pset,sget,sset,"
    "fget,fset,circ,circfill,rect,rectfill,oval,ovalfill,line,spr,sspr="
    "time,sub,chr,ord,tostr,tonum,add,del,deli,clip,color,pal,palt,fillp,pget,pset,sget,sset,"
    "fget,fset,circ,circfill,rect,rectfill,oval,ovalfill,line,spr,sspr "
    "local mget,mset,tline,peek,poke,peek2,poke2,peek4,poke4,memcpy,memset,max,min,mid,flr,ceil,"
    "cos,sin,atan2,rand,srand,band,bor,bxor,bnot,shl,shr,lshr,rotl,rotr="
    "mget,mset,tline,peek,poke,peek2,poke2,peek4,poke4,memcpy,memset,max,min,mid,flr,ceil,"
    "cos,sin,atan2,rand,srand,band,bor,bxor,bnot,shl,shr,lshr,rotl,rotr";

// On a line of its own after the program: _init, then _mainloop (the program's own, or one
// generated around _update / _update60 and _draw at the current rate, stat(7), on each display
// that _map_display opens).
const char main_loop_footer[] =
    "\n_end_of_program=1 if _init then _init() end _set_mainloop_exists(0) "
    "if _mainloop then _set_mainloop_exists(1) end "
    "if _update60 then _set_fps(60) _update=nil else _set_fps(30) end "
    "if not _mainloop and (_draw or _update or _update60) then _set_mainloop_exists(2) "
    "_mainloop=function() while true do "
    "if _update60 then _update_buttons(1) else _update_buttons(2) end _startframe() "
    "local r=stat(7) "
    "if r==60 then if _update60 then _mark_cpu(0) _update60() end "
    "elseif r==30 then if _update60 then _update60() _update_buttons(1) _mark_cpu(0) _update60() "
    "elseif _update then _mark_cpu(0) _update() end "
    "elseif r==15 then if _update then _update() _update_buttons(2) _mark_cpu(0) _update() end end "
    "_mark_cpu(1) "
    "if _draw then local ok=true local di=0 while di<stat(11) and ok do ok=_map_display(di) "
    "if ok then ok=_draw() end di=di+1 end _map_display(0) end "
    "_mark_cpu(2) _update_framerate() flip() end end end "
    "if _mainloop then _mainloop() end\n";

// ---------------------------------------------------------------------------------------------
// Code tabs.

static const char TAB_SEPARATOR[] = "\n-->8\n";
// The length of the separator without its terminating zero: two line breaks and the four
// characters between them. It must change together with the text above, since split_code_to_tabs
// steps over a cut by this amount.
constexpr size_t TAB_SEPARATOR_LEN = 6;

// Tabs are made on first use, so callers need not care whether one exists, and the null entries
// that reboot_machine leaves are filled again here. The capacity leaves out the terminating zero,
// so one tab can hold as much text as the cart's whole code buffer.
static ctext *tab(int i) {
    if (!program.code_tab[i]) program.code_tab[i] = vemo_create_ctext(nullptr, RUMA7_CODE_BUFFER_SIZE - 1);
    return program.code_tab[i];
}

// The inverse of split_code_to_tabs. Without a working cart or its code buffer there is nowhere to
// write, and the tabs stay as they are.
void merge_code_from_tabs() {
    if (!pitem.cart || !pitem.cart->code) return;
    // Take code that split into "a", "b" and an empty third tab: split_tabs is 3 and
    // split_text_tabs is 2. Unedited, the count here is 2, so three tabs are joined and the
    // separator at the end survives. With "b" emptied the count is 1, below 2, and only "a" is
    // written, without separators.
    const int text_tabs = visible_code_tabs();
    // Empty tabs the split made after the last one holding text are the code's own (a separator
    // at its end) and are joined back, unless an edit emptied the tab that held the last text.
    const int tabs = text_tabs < program.split_text_tabs ? text_tabs : std::max(text_tabs, program.split_tabs);
    std::string code = tab(0)->text;
    for (int i = 1; i < tabs; i++) {
        code += TAB_SEPARATOR;
        code += tab(i)->text;
    }
    // A single tab may already fill the buffer, so the joined text can be longer than the cart's
    // code can hold. What goes beyond it is dropped, with one byte kept for the terminating zero.
    const size_t n = std::min(code.size(), size_t(RUMA7_CODE_BUFFER_SIZE - 1));
    std::memcpy(pitem.cart->code, code.data(), n);
    pitem.cart->code[n] = 0;
}

// The length is passed in because the text is usually a slice of the cart's code that ends at a
// separator, not at a zero. The text is cut to the tab's capacity, and the zero goes after it, so
// the capacity must not count that byte.
static void set_tab_text(int i, const char *text, size_t n) {
    ctext *t = tab(i);
    n = std::min(n, size_t(t->capacity));
    std::memcpy(t->text, text, n);
    t->text[n] = 0;
}

// An empty tab in the middle does not end the count: with text in tabs 0 and 3 only, the result is
// 4. Tabs not yet created count as empty and are not created here.
int visible_code_tabs() {
    int n = 1;
    for (int i = 1; i < RUMA7_CODE_TABS; i++)
        if (program.code_tab[i] && program.code_tab[i]->text[0]) n = i + 1;
    return n;
}

void split_code_to_tabs() {
    // All tabs are emptied first, or those beyond the new code's last separator would keep the
    // text of the previous cart.
    for (int i = 0; i < RUMA7_CODE_TABS; i++) tab(i)->text[0] = 0;
    int made = 1;
    if (pitem.cart && pitem.cart->code) {
        // Past the last tab's cut the rest, separators and all, stays in that tab.
        const char *p = pitem.cart->code;
        // Each separator found closes tab made - 1 and opens the next. For two texts with one
        // separator between them, the first goes to tab 0, made becomes 2, and the code after the
        // loop puts the second into tab 1. The tab limit is tested before the search, so 16 tabs
        // come from at most 15 cuts.
        for (const char *cut; made < RUMA7_CODE_TABS && (cut = std::strstr(p, TAB_SEPARATOR)); made++) {
            set_tab_text(made - 1, p, size_t(cut - p));
            // Both line breaks of the separator are consumed. A second separator line directly
            // below therefore lacks its leading break and stays as text in the next tab; the merge
            // still gives the same code back.
            p = cut + TAB_SEPARATOR_LEN;
        }
        set_tab_text(made - 1, p, std::strlen(p));
    }
    program.split_tabs = made;
    // Counted only after the texts are in place, because visible_code_tabs reads them. Together
    // with split_tabs this is the state the next merge compares the edited tabs with.
    program.split_text_tabs = visible_code_tabs();
}

// ---------------------------------------------------------------------------------------------
// Lines.

static std::string flattened(const char *text) {
    // The expansion gets a fixed buffer of 262144 bytes, and a nonzero result counts as failure
    // and gives an empty text. On success the string is cut at its first zero; otherwise its size
    // would still include the padding and get_nth_line_ex could not recognise the end of the text.
    std::string out(0x40000, '\0');
    if (ruma7_flatten_includes(text, out.data(), out.size()) != 0) return std::string();
    out.resize(std::strlen(out.c_str()));
    return out;
}

int find_tab_line(int line, int *tab_out) {
    line -= 2;
    int found = -1;
    for (int i = 0; i < RUMA7_CODE_TABS; i++) {
        const char *text = program.code_tab[i] ? program.code_tab[i]->text : "";
        int breaks = 0;
        if (text[0]) {
            const std::string flat = flattened(text);
            // Line breaks are counted in the expanded text, since included lines take up lines in
            // the compiled program too.
            for (char c : flat) breaks += c == '\n';
        }
        if (breaks + 2 >= line) {
            found = i;
            break;
        }
        line -= breaks + 2;
    }
    if (found < 0) {
        if (tab_out) *tab_out = 0;
        return 0;
    }
    if (tab_out) *tab_out = found;
    // Include ranges of the last expansion map a line inside an included file; this player
    // refuses every include, so none is ever recorded.
    int result = line;
    for (int k = 0; k < last_included_files(); k++) {
        const int start = included_start(k), end = included_end(k);
        if (line > start && line <= end) {
            char where[1100];
            std::snprintf(where, sizeof where, "%s line %d", included_name(k), line - start);
            ruma_print_col(where, COLOUR_WARNING);
            return start + 1 + (result - line);
        }
        if (end < line) result -= end - start - 1;
    }
    return result;
}

// The returned pointer refers to one shared string, so a caller that needs two lines at once must
// copy the first. A null text gives an empty string, not "<eof>".
const char *get_nth_line_ex(const char *text, int n, int flatten) {
    static std::string result;
    if (!text) return "";
    const std::string source = flatten ? flattened(text) : std::string(text);
    result.reserve(32);
    if (n < 1 || source.empty()) return result = "<eof>", result.c_str();
    size_t pos = 0;
    for (int line = 1; line < n; line++) {
        const size_t nl = source.find('\n', pos);
        if (nl == std::string::npos) return result = "<eof>", result.c_str();
        pos = nl + 1;
    }
    if (pos >= source.size()) return result = "<eof>", result.c_str();
    const size_t nl = source.find('\n', pos);
    result = source.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    return result.c_str();
}

// Here n counts lines after the includes are expanded; pass flatten as 0 to get_nth_line_ex to
// count those of the text as written.
const char *get_nth_line(const char *text, int n) { return get_nth_line_ex(text, n, 1); }

// The cart id: the run of 0-9 a-z _ - that ends just before the first ".rk" (any case) of the
// file's own name; the folders it lies in play no part.
const char *get_lid_from_filename(const char *filename) {
    static char lid[64];
    // Emptied up front, so that the early return below gives "" and not the id of the previous
    // call.
    lid[0] = 0;
    const char *name = vemo_get_filename_without_path(filename);
    const char *at = name ? vemo_strcasestr(name, ".rk") : nullptr;
    if (!at || at == name) return lid;
    // The walk goes backwards and stops at the first character outside the set, capitals included:
    // "my game_2.rk.png" gives "game_2", and "GAME.rk" gives "".
    const char *start = at;
    while (start > name) {
        const unsigned char c = (unsigned char)start[-1];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_' || c == '-')) break;
        start--;
    }
    // Of a longer run the first 63 characters are kept, so the part nearest the extension is lost.
    const size_t n = std::min(size_t(at - start), sizeof lid - 1);
    std::memcpy(lid, start, n);
    lid[n] = 0;
    return lid;
}

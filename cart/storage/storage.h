// Cart storage: how carts live on the user's disk. The working cart and its load chain, saves
// and backups; the carts of the resource file on the virtual disk and files dropped on the
// window; console paths and output file names; persistent cart data; reload() and cstore() with
// other cart files and the cstore patches.
//
// These work on the console (pstate), so this library stands above the console hardware; what it
// needs of the runtime (and of the player's settings) goes through cart_service (cart/services.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cart/cart.h"
#include "framework/file.h"

struct ruma7_cart;
struct vemo_bitmap;

// ---- The player's temporaries --------------------------------------------------------------

// Removes the temporaries that earlier runs left in the folders carts write: "backup/",
// "cstore/" and "cdata/" of the per-user folder, the root folder, the cart-data folder, the
// output folder ("appdata/<title>/", so after the resource file gave the title) and the desktop.
void storage_remove_stale_temporaries();
// True when a name a cart gives holds no control character (codes below 32, and 127): such a
// name could split a log line or name a file no one can type.
bool storage_name_is_clean(const char *name, size_t length);

// ---- Files read and written back -----------------------------------------------------------

// Says (through cart_service) that a file read and written back whole (vemo_kept_file,
// framework/file.h) failed, error the reason, in the verb vemo_kept_read_failed gives: "could not
// read" for one left as it is because it could not be read, "could not write" otherwise.
struct vemo_kept_file;
void storage_say_kept_failure(const char *what, const vemo_kept_file *k, int error);

// ---- Cart files and their forms --------------------------------------------------------------

// The forms a cart file is read in: a PNG cart, a text cart, a ROM file, a plain script.
enum class cart_form : int8_t { none, png, text, rom, script };
// The form a new cart file takes from its name (nothing was read there: a save or a cstore under
// a new name, cartconv's OUT, a backup): its last extension, in any case: ".png" (".rk.png") a PNG
// cart, ".rom" a ROM file, anything else (".rk", ".lua", none) a text cart. A part in the middle
// of the name ("game.romhack.rk", "my.pngs.rk") never counts.
cart_form storage_form_by_name(const char *path);
// The form a file read in form is written in: a PNG cart or ROM file stays one, anything else
// (a text cart, a plain script, nothing read) is written as a text cart.
cart_form storage_written_form(cart_form form);
// What the player knows is at a cart file's name, having read or written it there: the form, and
// the SHA-1 of the bytes (empty: nothing known).
struct cart_file_mark {
    cart_form form = cart_form::none;
    char sha1[41] = "";
};

// ---- The working cart ----------------------------------------------------------------------

// The working cart slot: the cart the player holds as "the current cart".
struct ruma7_cart_item {
    char filename[1024];
    ruma7_cart *cart; // owned; replaced (the old one destroyed) by every install
    // That file as the cart was read from it, or as the player last wrote it: a file at the name
    // holding those bytes (whatever its inode) is the cart's own; other bytes are another cart's.
    cart_file_mark read;
};
extern ruma7_cart_item pitem;
extern int pitems;
// What of the record a file of the form cannot hold, as FORM_LACKS_ bits (0: it holds all): the
// PNG and ROM forms keep no meta sections and no change mask, the ROM form no label. A file
// written back in a form that lacks any is refused (VEMO_EFORM); the text writer checks the rest
// itself.
enum : int { FORM_LACKS_META = 1, FORM_LACKS_MASK = 2, FORM_LACKS_LABEL = 4 };
int storage_form_lacks(const ruma7_cart *cart, cart_form form);

// False when path names something on the host that is not a regular file (a FIFO, a device, a
// folder): opening it could block for ever or read without end. A missing host file may still
// be a virtual-disk file.
bool storage_may_read_cart(const char *path);
// What the readers of one attempt reported. refused: the reason the reader that knew the file as
// its form refused it, set by that reader where it refuses (0: none did): VEMO_ELATER (a later
// version), VEMO_ECODE (a text cart's code over the limit), EFBIG (a text cart or plain script
// over the text form's byte limit) or VEMO_ENOTCART (a cart picture that does not decode). Such a
// file is no other form, and ends the load's chain of names. png: the PNG reader's PNG_CART_ code
// (cart/png_cart.h; 0 when it was not tried); whether a plain script file was cut to the code
// limit; and what the reader that read the cart left out of its file (0: it took the whole cart):
// VEMO_ECODE for code cut at the limit, EFBIG for a ROM file's bytes past the image, VEMO_EMETA
// for meta sections past their count or byte limit, VEMO_ETEXT for NUL bytes or a character cut
// short in a text the cart keeps. The caller keeps them where its messages read them. A cart read
// in part is no refusal: it runs as read, but is never written back over the file it came from.
struct cart_load_errors {
    cart_form form = cart_form::none; // the reader that took the file
    int refused = 0;
    int png = 0;
    bool code_cut = false;
    int left_out = 0;
    // What the file holds other than as the record gives it back (TEXT_HELD_ bits, cart/text_cart.h):
    // the cart plays as read; a write-back over its file gives those lines back or is refused.
    int held = 0;
    int held_line = 0; // the first line held so, from 1 (0: none, or not known)
};
// A cart file as one read took it: the name it was read by (which tells the readers a ROM file or
// a plain script; empty when nothing was read), its bytes (at most CART_FILE_READ_MAX; more set
// when the file held more), and the form it is known to be in from an earlier read of the same
// bytes (none: told by its bytes and name), which the readers take over the name's. A caller that
// read the bytes as a cart already may keep here the record read (through the load steps) and the
// readers' report, so that a write-back over them does not read them again.
constexpr int64_t CART_FILE_READ_MAX = VEMO_SMALL_FILE_MAX;
struct cart_file_read {
    std::string name;
    std::string bytes;
    bool more = false;
    cart_form form = cart_form::none;
    ruma7_cart_ptr as_read;
    cart_load_errors why;
};
// Reads a cart file's bytes once (only what storage_may_read_cart allows). False when nothing
// could be read (errno the reason; storage_unread_reason tells it in words).
bool storage_read_file(const char *path, cart_file_read *out);
// The readers over a file's bytes (its name, or the form it is known in, tells a ROM file and a
// plain script), as load_ruma7_cart_any_format describes them.
ruma7_cart *storage_cart_from_bytes(const cart_file_read &file, cart_load_errors *why);
// True when the file's own name gives a cart's form: it holds ".rk", ".png", ".rom" or ".lua"
// (any case), as the readers and the ".rk" rule read names.
bool storage_is_cart_name(const char *path);
// One attempt: PNG cart (its label cut from the picture read), text cart, ROM file when the name
// contains ".rom", plain script file when it contains ".lua"; only for what
// storage_may_read_cart allows. A reader that knows the file and refuses it (a later version, a
// corrupted PNG cart or a cart picture that does not decode, a text cart whose code or file is
// over its limit) ends the attempt: the next reader never reads it as another form. The file is
// read once (storage_read_file), and *file (when given) gets what was read. A new record or null;
// nothing installed. *why (when given) gets the readers' reports.
ruma7_cart *load_ruma7_cart_any_format(const char *path, cart_load_errors *why = nullptr,
                                       cart_file_read *file = nullptr);
// Why the cart file at path could not be read: as the readers reported it (why), else as opening
// it shows (a named pipe is not opened again: what was read of it tells). An errno, VEMO_ELATER (a
// later version), VEMO_ECODE (code over the limit), EFBIG (a file over the text form's limit),
// VEMO_EDANGLING (a link that leads nowhere) or VEMO_ENOTCART; 0 when nothing is at the name.
int storage_unread_reason(const char *path, const cart_load_errors &why);
// What the player's load does to a record besides installing it: the version fix-ups (once) and
// the shared lower map half, taken from the map when the file gave rows 32-63. A record written
// after these reads back as the player reads the file it came from; reload reads without them.
void storage_apply_load_steps(ruma7_cart *cart);
// A cart file read to be written back whole (cstore, cartconv, mkdatapod): read as the player
// reads it and taken through the load steps. Null when it was not read whole; *reason then says
// why: what the reader left out (why->left_out set, the record dropped), else
// storage_unread_reason's (0: nothing at the name). why receives the readers' reports, file (when
// given) what was read.
ruma7_cart *storage_read_cart_whole(const char *path, cart_load_errors *why, int *reason,
                                    cart_file_read *file = nullptr);
// The same for an input a tool's command line names (cartconv's IN, mkdatapod's carts, rkexport's
// CART): a regular file, or a pipe or FIFO read once and whole (vemo_name_input), which becomes
// the one named input. Anything else at the name gives the reason opening it shows (a folder, a
// name where nothing is).
ruma7_cart *storage_read_input_cart(const char *path, cart_load_errors *why, int *reason,
                                    cart_file_read *file = nullptr);
// Tries the path, the path with ".rk" injected, that with ".png" and the path with ".png". The
// first name where something is ends the chain when it is a cart by its name
// (storage_is_cart_name) or a reader takes or refuses it: loaded, or not loaded for the reason it
// could not be (a refusal, an empty or unreadable file, a folder, a link that leads nowhere, a
// file that is no cart), so that another file never plays in its stead. Only a missing name, or
// something under a name without a cart's form that no reader takes, hands over to the next. 0
// when a cart was loaded and installed (the file noted as read: pitem.read), 1
// when not; *why (when given) holds the reports of the last name tried, and last_load_failure
// what to say.
int load_working_cart(const char *path, cart_load_errors *why = nullptr);
// Why the last load_working_cart that failed loaded nothing: the name that ended the chain, else
// the first name where something was that no reader took, else the path given; reason as
// storage_unread_reason gives it (ENOENT when nothing was at any name).
struct load_failure {
    std::string path;
    int reason = 0;
};
extern load_failure last_load_failure;
// Installs a record as the working cart (destroying the previous one); null is ignored.
int prepare_loaded_cart(ruma7_cart *cart, const char *path);
// Saves the working cart: the file the cart was read from (by any name that leads to it, a link
// among them) keeps its name and its form, but a plain script's save goes to the name with ".rk";
// any other name gets ".rk" injected when it lacks it, and the form of its last extension. That
// file is written as storage_write_working_cart writes it: a file there other than the cart's own
// is kept whole in a dated backup before it is replaced; when the backup cannot be made, the file
// stays as it was and the save fails, said with what the backup failed on. 0 on success; 1 for
// refused or failed saves, 2 when the PNG writer cannot build the image.
int save_working_cart(const char *path);
// Saves under the current file name and reports in words: on the console with from_console,
// else in the status line.
void do_quick_save(int from_console);
// Backups in "backup/" of the per-user folder. With copy non-null the file at path is copied
// whole (only a regular file is read); with copy null the working cart is written in the form of
// path's last extension. A dated backup ("YYYYMMDD_HHMMSS_NAME", UTC) never replaces a file: when its name is
// taken it is "..._STEM_1.EXT", "..._STEM_2.EXT", ... (EXT the name's whole extension, ".rk.png"
// say). A dated backup whose bytes are those of any dated backup of the same file, whatever its
// stamp (of the latest 1000 of its size, past that many), is not written again: that one holds
// them. 0 when the backup is written whole or held already (last_backup tells which), or there
// is no file at path to copy; 1 when it could not be read or written (last_backup_failure tells
// what failed).
int save_backup(const char *path, const void *copy);
int save_backup_ex(const char *path, const void *copy, int dated);
// What the last backup that could not be made failed on, for the caller's message: the backup it
// could not write (the last numbered name, when all were taken), the backup folder when no file
// can be made in it (no folder at its name, or one this user may not write in), or with read set
// the file at path that could not be read to copy; error the errno.
struct backup_failure {
    std::string path;
    int error = 0;
    bool read = false;
};
extern backup_failure last_backup_failure;
// The backup that holds the bytes of the last backup made: the one written (made set), or the
// dated backup of the same file that held the same bytes already when none was written.
struct backup_made {
    std::string path;
    bool made = false;
};
extern backup_made last_backup;
// True when the file at cart_filename holds a cart that is none of the working cart, the cart as
// last saved and the cart as loaded.
bool detect_external_changes();
// Inserts ".rk" into a file name that lacks it (out: 1024 bytes).
void inject_rk_extention(const char *name, char *out);
// The bytes of a cart file of the form (a PNG cart, a ROM file, else a text cart) holding the
// record, in out. 0 done; 1 when the form cannot hold the record (errno the reason: VEMO_EFORM,
// VEMO_ECODE, VEMO_EINCLUDE), 2 when the PNG cart's image cannot be built (said on the console).
int storage_cart_bytes(const ruma7_cart *cart, cart_form form, std::string *out);
// Puts a cart file's bytes (of the form) at path, whole or not at all, through the door's checked
// replace (vemo_replace_checked): every write of a cart file goes here. A ROM file written says
// "writing 32768 bytes" on the console. 0 done; 1 with errno the reason.
int storage_put_cart_file(const char *path, const std::string &bytes, cart_form form, const vemo_expected &expected,
                          const vemo_keep_fn &keep = {});
// Writes a record as a new file at path in the form (none: the form of path's last extension),
// over whatever is there (a name the user chose to write: cartconv's OUT, a backup's temporary). A
// ROM file whose name holds "@clip" goes to the clipboard (save_ruma7_cart_rom). 0 done; non-zero
// as storage_cart_bytes or the write failed (1, or 2 for a PNG image), errno the reason.
int storage_save_cart_file(const ruma7_cart *cart, const char *path, cart_form form = cart_form::none);
// Why a write back wrote nothing: error (an errno or a VEMO_E reason; 0 when done), the file's
// line it concerns (from 1; 0 for none), and read set when the file read was read in part, so
// that the record lacks some of it ("could not read").
struct write_back_refusal {
    int error = 0;
    int line = 0;
    bool read = false;
};
// Writes the record over the cart file it was read from (a cstore into a cart file, save() over the
// cart's own file): was is the file as read (once), its bytes read in the form it was read in
// (was.form), else as its name tells. Nothing is written when the record is what was read (the file
// stays byte for byte). Otherwise in the form of the file read, whatever its name holds: over a
// text cart, every line the record did not change is given back and the result checked on its bytes
// (text_cart_write_back); over a plain script, a text cart whose code lines are the script's
// (text_cart_write_over_script); a PNG cart or ROM file written whole unless the file holds lines
// the record does not give back. Refused, the file left as it is: read in part (read, was's
// left-out reason), a form that cannot hold all of the record (VEMO_EFORM), a UTF-16 or UTF-32
// script (VEMO_EWIDE), a line not given back (its number and reason), text that would not read back
// as the record (VEMO_EREREAD). Nothing read (was.name empty): written in the form of path's last
// extension, only where nothing is. The bytes replace only the file read (storage_put_cart_file):
// another found at the name at that moment is handed to keep, or put back and the write refused
// (VEMO_ECHANGED). *now (when given) gets what is at the name afterwards as the player knows it:
// the form and digest of the bytes written, or of was when nothing was written. The file's reads
// here print nothing (it was read before).
write_back_refusal storage_write_back(const ruma7_cart *cart, const char *path, const cart_file_read &was,
                                      const vemo_keep_fn &keep = {}, cart_file_mark *now = nullptr);
// Says a refusal through cart_service, what the message's beginning ("cstore failed").
void storage_say_refusal(const char *what, const char *path, const write_back_refusal &r);
// Writes the working cart by the name path: read once; at the cart's own name (any that leads to
// it), a file holding the bytes noted (pitem.read) is written back (storage_write_back); other
// bytes there are another cart's file, written whole in the form noted (at another name, the form
// of its last extension). A file found at the name at the moment it is replaced that is not the
// one read is another cart's too: copied whole to a dated backup (when that fails, put back and the
// save failed), and said once where path is the cart's own name ("PATH changed on disk since it
// was read: kept as BACKUP, then written over"), after the write. The bytes written are noted as
// the file's. what begins the messages. 0 done, else non-zero (said): the writer's result for a
// file written whole, else 1.
int storage_write_working_cart(const char *path, const char *what);

// What a copy of a cart read (why: the readers' reports) into another file does not hold as that
// file held it (TEXT_HELD_ bits; their words: text_held_words): a text form takes the code text as
// read, but neither data rows with other characters than their digits nor lines it gives no place;
// a form that holds code as console bytes (text_form false) none of them. Said by the copying tools.
int storage_copy_not_as_written(const cart_load_errors &why, bool text_form);

// ---- Embedded carts and dropped files ------------------------------------------------------

struct embedded_cart_entry {
    char hash[41];
    char name[256];
};
constexpr int EMBEDDED_CARTS_MAX = 32;
extern embedded_cart_entry hash_to_filename[EMBEDDED_CARTS_MAX];
extern int embedded_carts;

// Empties the table; the mounted virtual-disk files stay.
void clear_embedded_carts();
// Adds the cart's name and hash to the table and writes it as a text cart on the virtual disk
// (under the name's base name); ignored when the table is full.
void mount_embedded_cart(const ruma7_cart *cart, const char *name);
// The first entry in mounting order whose name is the name, or with_variants, the name with ".rk"
// injected or that plus ".png"; null when none.
embedded_cart_entry *get_embedded_cart_hash_for_filename(const char *name, int with_variants);
const char *get_embedded_cart_filename_for_hash(const char *hash);
// Handles the file last dropped on the window (vemo_state.dropped_file), then forgets it: a cart
// is refused; a picture (at most 128x128) goes in console colours to cart_service.dropped_image,
// another file (at most 512 KB) to cart_service.dropped_file.
void handle_dropped_file();

// ---- Console paths, output names, screenshots ----------------------------------------------

// The absolute console path (out: 1024 bytes): relative to the current directory, "." and ".."
// worked out (".." stops at "/"), no trailing '/'; "//" and other bare slashes give "". A result
// too long is cut after its last whole component.
void normalise_ruma7_path(const char *path, char *out);
// The host file name of a console path: the root folder and the normalised path, so never outside
// the root folder; empty when a symbolic link inside the root would lead out of it. A shared
// buffer valid until the next call.
const char *resolve_to_host_filename(const char *path);
// The per-cart output folder (made when missing) and the name inside it (out: 1024 bytes).
void prefix_with_file_output_path(const char *name, char *out);
// That folder, "appdata/<title>/" of the per-user folder, without making it (out: 1024 bytes;
// empty when its path does not fit).
void file_output_folder(char *out);
// A host file name for a new output file, on the desktop or in the per-cart output folder; a
// program-set output name counts only by its file-name part. A shared buffer of 1024 bytes.
const char *get_output_filename(const char *extension, int to_output_folder);
// 0 when the screenshot was written whole, 1 otherwise (a file that could not be written said
// with its path and reason, cart_service.write_failed).
int save_png_screenshot(const vemo_bitmap *picture, int scale, int to_output_folder);
// True when the host file lies in the per-user library folder "bbs/" (by whole components, both
// resolved): a library cart, known by its id and never saved over.
bool is_bbs_cart_file(const char *path);

// ---- Desktop outputs a cart may rewrite ----------------------------------------------------

// The record (in the per-user folder) keeps at most this many files.
constexpr int OUTPUT_RECORD_MAX = 256;
// outputs.txt is read only up to this size, about four times the record at its cap (a line is four
// numbers and a path shorter than 1024 bytes); a larger one counts as unreadable.
constexpr int64_t OUTPUT_RECORD_FILE_MAX = 1 << 20;
// The host name (out: 1024 bytes, may be path itself) for a cart's output at path, on the desktop:
// path itself when no file is there or the file there is one this player wrote for a cart and
// nobody changed since; otherwise the first such name with "_1", "_2", ... before the extension,
// which is logged; empty when none is left. The name is remembered for output_record_written.
void output_record_choose(const char *path, char *out);
// Notes that the player has just written the file at path: a name output_record_choose gave, or
// one already recorded; any other name is ignored.
void output_record_written(const char *path);
// Writes the record's pending changes now; output_record_flush_due does so only when the last
// write is a second old. Changes also reach the disk at exit.
void output_record_flush();
void output_record_flush_due();

// ---- Persistent cart data ------------------------------------------------------------------

// The most bytes a cart-data file is read with: a larger one, or one holding more than the 512
// digits of the 64 values, counts as one that could not be read ("File too large"), kept as it is.
constexpr int64_t CDATA_FILE_MAX = 1024;
// cartdata(id): 0 read from a file, 1 values start at 0 (no file, or no program running), 2 after
// a runtime error, 3 for a null id, 4 when a file is there that could not be read (not this
// user's to read, over CDATA_FILE_MAX or 512 digits, not a regular file, a read error): values
// start at 0, it is said once, and that file is not written unless a later cartdata() of the id
// reads it.
int load_cdata(const char *id);
// Writes the values to the file of the id in use, only over what load_cdata read there (or where
// nothing is): a file that could not be read, or that changed on disk since it was read or last
// written here, is left as it is (said once). 0 when written or nothing to write, 1 when the file
// is not written. The last save of a program's run (last) is said whenever it fails, whatever was
// said of the file before.
int save_cdata(bool last = false);
bool is_legal_cdata_cart_label_char(int c);
// The timed save at the end of a program time slice: saves when a value changed and more than
// 1000 ms have passed since the last save, then takes now (vemo_get_time) as the save time.
void ruma7_cdata_autosave(int now);

// ---- Reload and cstore with cart files, cstore patches -------------------------------------

// 0 done, 1 when no cart could be read.
int reload_cart_partial(const char *path, int dest, int src, int count);
// The distinct cart files that cstore() wrote since the list was last emptied (the runtime's
// rate-limit reset, once a minute), compared by whole name.
constexpr int CSTORE_TARGETS_MAX = 64;
struct cstore_targets {
    char names[CSTORE_TARGETS_MAX][1024];
    int32_t count;
};
extern cstore_targets cstore_target_list;
// Stores count bytes of console memory from src at dest of the cart file at path (a new empty
// cart only when nothing is at the name), taken through the player's load steps, then writes it
// back over the bytes read (storage_write_back): a file found there at that moment that is not
// the one read is put back, and the store refused (VEMO_ECHANGED). Into the running cart's own
// file holding the bytes noted (pitem.read), the bytes written are noted as the cart's own; a file
// there with other bytes (an edit made on disk) stays another cart's for the next save. 0 done; 2
// when a file there could not be read whole as a cart ("could not read", with the reason), when
// the write back was refused (the reason, and the line it concerns) or failed, the file left as it
// is each time; 3 when the target would be the 65th distinct file ("could not write",
// VEMO_ETARGETS).
int cstore_cart_partial(const char *path, int dest, int src, int count, int also_working, int mask_mode);
// The patch file of a cart hash; a shared buffer valid until the next call.
const char *get_sandboxed_cstore_filename(const char *hash);
void ruma7_prefix_with_cstore_path(const char *name, const char *prefix, char *out);
// The host path (out: 1024 bytes) of a cart-given reload or cstore file name (length bytes, from
// a script string): the per-user "cstore/" folder and the name with a leading '/' dropped. False,
// out empty, for a name that is empty, begins with "//", contains "..", holds a control
// character or does not fit; false with out the path and errno the reason for one that a
// symbolic link takes to a cstore patch ("__..." at the top of the folder) or out of the folder
// (EPERM), or that a link leading nowhere stands at (VEMO_EDANGLING). A true result always lies
// inside the cstore folder and is no patch.
bool ruma7_cstore_name_to_path(const char *name, int length, char *out);
// Applies the working cart's cstore patch (install step).
void apply_cstore_patch(ruma7_cart *cart);

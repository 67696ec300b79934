// The player's start-up and shutdown: the framework's entry points, the resource file it loads,
// and the services it installs for the layers below.
#pragma once

struct cpod;
struct ruma7_cart;

void vemo_main_init(int argc, char **argv);
void vemo_main_exit();

// Installs what the framework, the script engine, the console hardware and the cart record ask
// of the layers above them, one record each. The program calls it once, before vemo_main.
void ruma7_install_services();

// The resource files, the global data_pod: data.pod (root_pod), its resource pod (palette,
// title, icon, pictures) and font pod, and the boot cart read from its item 0, loaded by
// vemo_main_init and held for the whole run; and the path in-process tests load data.pod from
// instead of the program's folder (null: none).
struct data_pod_state {
    cpod *root_pod, *resource_pod, *font_pod;
    ruma7_cart *boot_cart;
    const char *path_override;
};
extern data_pod_state data_pod;
// Resets the code editor's view fields (nothing the player shows).
void init_editor_state();
// The title text of the resource pod (its item 4, fourth string); "" when there is none.
const char *get_embedded_cart_title();
// Loads data.pod from path: root_pod, boot_cart, resource_pod and font_pod. 1 when the pod cannot
// be read.
int load_data_pod(const char *path);
// Sizes the screen from the options tv_frame, displays_x and displays_y.
void set_screen_layout();
// The current file name: "/untitled.rk", or "/untitled_N.rk" with the first N (up to 1000) whose
// file is absent from the root folder.
void set_untitled_filename();
// The sixteen code tabs, made anew (any earlier ones destroyed) with the editor's cell and tab
// sizes.
void create_code_tabs();

/*
 * Kelvo desktop bridge.
 *
 * Runs at the start of every document in the top frame of a shell window,
 * behind the window's bootstrap (which sets window.__KV_PANEL_URL and, in the
 * main window, window.__KV_BOOT_LANG) and after the webview layer has created
 * its page API object. Panel pages talk to the frame above them by posting
 * window messages; in a desktop window that frame is the window itself, so
 * the sections below listen on the window and answer those messages through
 * the shell's native commands, the way the mobile shell does.
 *
 * Each section runs in its own function and keeps its state to itself.
 */

/*
 * Declares three command-line options and later turns whichever were given into one call of
 * player_load. The first function keeps the CLI::Option pointers in the struct and the second asks
 * them for their counts, so it must run after the first and after the app has parsed its
 * arguments. An address brings keys and frame together; otherwise the script text is read, then
 * the frame, then the script is parsed. A failure at any step returns before player_load is
 * reached.
 */
#include "hosts/sdl/player_options.h"

#include <vector>

#include "hosts/common/key_script.h"
#include "hosts/common/parameters.h"
#include "hosts/common/session_link.h"
#include "hosts/sdl/player.h"

void add_player_options(CLI::App& app, PlayerOptions& o) {
    // The app fills o's strings while it parses, so o must stay alive and in place until then.
    o.keys_option =
        app.add_option("--keys", o.keys,
                       "replay a session: FRAME:KEY items, or @FILE, a key script as --save-keys "
                       "and the page write; typing starts a new branch of it")
            ->type_name("SCRIPT");
    o.at_option = app.add_option("--at", o.at, "with --keys: open paused at frame N")
                      ->type_name("N");
    o.open_option =
        app.add_option("--open", o.open,
                       "a page's link to a moment (...?keys=...&at=N): open it as --keys and "
                       "--at do")
            ->type_name("ADDRESS");
}

bool load_player_options(const PlayerOptions& o, std::string* error) {
    // Counts tell an option given with an empty value from one not given at all.
    const bool keys = o.keys_option->count() > 0, at = o.at_option->count() > 0,
               open = o.open_option->count() > 0;
    if (!keys && !at && !open) return true;
    if (open && (keys || at)) {
        *error = "--open gives the keys and the frame itself: not with --keys or --at";
        return false;
    }
    if (at && !keys) {
        *error = "--at N needs the session's keys: --keys SCRIPT";
        return false;
    }
    std::string script;
    uint64_t frame = 0;
    if (open) {
        // The page's other parameters (its pace, its scale) are the page's own.
        SessionLink link;
        if (!read_session_link(o.open, &link, error)) {
            *error = "--open: " + *error;
            return false;
        }
        if (!link.has_keys) {
            *error = "--open: the address holds no session (no keys= or k= in its query)";
            return false;
        }
        player_load(link.keys, link.has_at ? link.at : 0);
        return true;
    }
    if (!read_key_script_option(o.keys, &script, error)) {
        *error = "--keys: " + *error;
        return false;
    }
    const Parameter& at_parameter = *find_parameter("--at");
    // Without --at the frame keeps its 0, the start of the session.
    if (at && !read_whole_parameter(at_parameter, option_label(at_parameter, o.at), o.at, &frame,
                                    error))
        return false;
    std::vector<ScheduledKey> parsed;
    if (!parse_key_script(script, &parsed, error)) {
        *error = "--keys: " + *error;
        return false;
    }
    player_load(parsed, frame);
    return true;
}

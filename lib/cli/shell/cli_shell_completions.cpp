/*
 * Offers command names that match the word before the cursor, as a three-column menu drawn below
 * the input line. A key handler turns a key into an action, and cli_shell_completions_render
 * carries it out and flushes the output. Opening collects the matches once from the registries;
 * moving and selecting then work on that list until the next opening. The drawing uses relative
 * cursor moves, so each step expects the terminal cursor on the input line and leaves it there.
 * Handlers return false for keys they do not consume, which lets the line editor have them.
 */
#include <cli/shell/cli_shell_completions.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tovi/core/check.h>
#include <tovi/core/string.h>
#include <tovi/core/thread.h>

#define COLUMNS 3
// The cells are printed with the literal width %-30s, so this value and those format strings must
// change together.
#define COLUMN_WIDTH 30

// State of one menu. The registries, shell and line are borrowed; the array of variants and its
// strings belong to the menu.
struct CliShellCompletions {
    CliRegistry** registries;
    CliShell* shell;
    CliShellLine* line;
    // CommandCompletions: copies of the matching names, in walk order.
    ToviString** variants;
    size_t count;
    // Slots allocated in variants, of which the first count hold strings.
    size_t capacity;
    // Index into variants, counted along the rows: the column is selected % 3 and the row is
    // selected / 3. Opening the menu sets it back to 0.
    size_t selected;
    // Set by full_rerender and cleared by close_menu. The key handlers use it to decide whether a
    // key belongs to the menu.
    bool is_displaying;
};

namespace {

// Frees the strings but keeps the array and its capacity for the next opening.
void clear_variants(CliShellCompletions* c) {
    for (size_t i = 0; i < c->count; i++) tovi_string_free(c->variants[i]);
    c->count = 0;
}

// The array grows from 8 slots by doubling, so the ninth name makes it 16. The name is copied
// because the registry is unlocked after the walk and may change while the menu is open.
void add_variant(CliShellCompletions* c, const char* name) {
    if (c->count == c->capacity) {
        c->capacity = c->capacity ? c->capacity * 2 : 8;
        c->variants = (ToviString**)realloc(c->variants, c->capacity * sizeof(ToviString*));
    }
    c->variants[c->count++] = tovi_string_alloc_set_str(name);
}

// Finds the word to complete, looking only at the text left of the cursor. For "  he" with the
// cursor at 4 it gives start 2 and length 2. A space after the word means that the cursor is in
// the arguments: "help x" with the cursor at 6 gives the argument type with an empty range.
CliShellCompletionSegment segment(CliShellCompletions* c) {
    const ToviString* editing = cli_shell_line_get_editing(c->line);
    const char* text = tovi_string_get_cstr(editing);
    size_t end = cli_shell_line_get_line_position(c->line);
    // Keeps the scan and the memchr inside the text, and end - start from wrapping below zero.
    if (end > tovi_string_size(editing)) end = tovi_string_size(editing);
    size_t start = 0;
    while (start < end && text[start] == ' ') start++;
    CliShellCompletionSegment result = {CliShellCompletionSegmentTypeCommand, start, end - start};
    if (memchr(text + start, ' ', end - start) != NULL) {
        result = {CliShellCompletionSegmentTypeArguments, 0, 0};
    }
    return result;
}

// Replaces the list with the matches for the current word. In the arguments the list stays empty,
// which the menu shows as "no completions". A name found in two registries is listed twice.
void fill_variants(CliShellCompletions* c) {
    clear_variants(c);
    const CliShellCompletionSegment seg = segment(c);
    if (seg.type == CliShellCompletionSegmentTypeArguments) return;
    const char* prefix = tovi_string_get_cstr(cli_shell_line_get_editing(c->line)) + seg.start;
    for (size_t r = 0; r < CliShellRegistryIdMAX; r++) {
        cli_registry_lock(c->registries[r]);
        ToviDictStrIt it = {};
        while (tovi_dict_str_next(cli_registry_get_commands(c->registries[r]), &it)) {
            // The prefix runs on into the rest of the line, so the comparison is limited to the
            // segment's length. With length 0, each name matches.
            if (strncmp(it.key, prefix, seg.length) == 0) add_variant(c, it.key);
        }
        cli_registry_unlock(c->registries[r]);
    }
}

// Number of columns in use, fewer than three for a short list. It is 0 for an empty list, so
// callers that divide by it must check the count first.
size_t columns(const CliShellCompletions* c) {
    return c->count < COLUMNS ? c->count : COLUMNS;
}

// The rows are filled from the left, so the first columns may have one row more. With 7 names, 7 /
// 3 = 2 and 7 % 3 = 1: column 0 has three rows, columns 1 and 2 have two.
size_t rows_at_column(const CliShellCompletions* c, size_t x) {
    return c->count / COLUMNS + (x < c->count % COLUMNS ? 1 : 0);
}

size_t prompt_length(CliShellCompletions* c) {
    return cli_shell_line_prompt_length(c->line);
}

size_t cursor(CliShellCompletions* c) {
    return cli_shell_line_get_line_position(c->line);
}

size_t selected_length(CliShellCompletions* c) {
    return tovi_string_size(cli_shell_line_get_selected(c->line));
}

// Draws the whole menu from the line below the input and brings the cursor back, so it can also be
// used to draw an open menu again.
void full_rerender(CliShellCompletions* c) {
    printf("\n\r");
    for (size_t i = 0; i < c->count; i++) {
        const char* name = tovi_string_get_cstr(c->variants[i]);
        if (i == c->selected) {
            printf("\x1b[7m%-30s\x1b[0m", name);
        } else {
            printf("%-30s", name);
        }
        if (i % COLUMNS == COLUMNS - 1) printf("\r\n");
    }
    if (c->count == 0) printf("\x1b[31mno completions\x1b[0m");
    // Clears what an earlier, longer menu left below, then goes back up. With 7 names the cursor
    // is three lines down, one for the first line feed and two for the full rows, and 7 / 3 + 1 =
    // 3. Terminal columns count from 1, hence the last + 1.
    printf("\x1b[0J\x1b[%zuA\x1b[%zuG", c->count / COLUMNS + 1, prompt_length(c) + cursor(c) + 1);
    c->is_displaying = true;
}

// Erasing from the end of the input text to the end of the screen removes the menu and leaves the
// line as it is. The variants are kept until the next opening.
void close_menu(CliShellCompletions* c) {
    const size_t p = prompt_length(c);
    printf("\x1b[%zuG\x1b[0J\x1b[%zuG", p + selected_length(c) + 1, p + cursor(c) + 1);
    c->is_displaying = false;
}

// Works out the new index without drawing; the count must not be 0. With 7 names, Down from 6
// finds no row below in column 0 and goes to the top of column 1, index 1; Up from 0 wraps to
// column 2, whose last row is 1, index 5.
size_t moved(const CliShellCompletions* c, CliShellCompletionsAction action) {
    const size_t n = c->count;
    size_t x = c->selected % COLUMNS;
    size_t y = c->selected / COLUMNS;
    switch (action) {
        case CliShellCompletionsActionLeft:
            // Adding n before subtracting 1 keeps the unsigned value from wrapping at index 0:
            // with 7 names, 0 becomes 6.
            return (c->selected + n - 1) % n;
        case CliShellCompletionsActionRight:
            return (c->selected + 1) % n;
        case CliShellCompletionsActionDown:
            if (y + 1 >= rows_at_column(c, x)) {
                x = (x + 1) % columns(c);
                y = 0;
            } else {
                y++;
            }
            return y * COLUMNS + x;
        default:  // Up
            if (y == 0) {
                x = (x + columns(c) - 1) % columns(c);
                y = rows_at_column(c, x) - 1;
            } else {
                y--;
            }
            return y * COLUMNS + x;
    }
}

// Redraws only two cells: the old one without the highlight and the new one with it. The padding
// to the full width covers what the cell showed before.
void move(CliShellCompletions* c, CliShellCompletionsAction action) {
    if (c->count == 0) return;
    const size_t old_index = c->selected;
    const size_t new_index = moved(c, action);
    if (new_index == old_index) return;
    c->selected = new_index;
    const size_t old_row = old_index / COLUMNS;
    const size_t new_row = new_index / COLUMNS;
    printf("\n\r");
    // Row 0 must skip the move, because terminals take a count of 0 as 1. An index above 2 means
    // row 1 or lower.
    if (old_index > 2) printf("\x1b[%zuB", old_row);
    printf("\x1b[%zuG", COLUMN_WIDTH * (old_index % COLUMNS) + 1);
    printf("%-30s", tovi_string_get_cstr(c->variants[old_index]));
    if (old_index > 2) printf("\x1b[%zuA", old_row);
    printf("\x1b[1G");
    if (new_index > 2) printf("\x1b[%zuB", new_row);
    printf("\x1b[%zuG", COLUMN_WIDTH * (new_index % COLUMNS) + 1);
    printf("\x1b[7m%-30s\x1b[0m", tovi_string_get_cstr(c->variants[new_index]));
    // One line more than the row, to undo the line feed that led from the input line to the first
    // row.
    printf("\x1b[%zuA", new_row + 1);
    printf("\x1b[%zuG", prompt_length(c) + selected_length(c) + 1);
}

// Puts the selected name into the line in place of the typed word and leaves the menu's state
// alone, so it serves both a single match and Enter in an open menu. An empty list or a cursor in
// the arguments changes nothing.
void select_no_close(CliShellCompletions* c) {
    if (c->count == 0) return;
    cli_shell_line_ensure_not_overwriting_history(c->line);
    const CliShellCompletionSegment seg = segment(c);
    if (seg.type != CliShellCompletionSegmentTypeCommand) return;
    ToviString* line = cli_shell_line_get_selected(c->line);
    const ToviString* name = c->variants[c->selected];
    // The same cap as typing: a name that does not fit rings the bell and leaves the line.
    if (!cli_shell_line_edit_fits(c->line, seg.length, tovi_string_size(name))) return;
    tovi_string_replace_at(line, seg.start, seg.length, tovi_string_get_cstr(name));
    const size_t p = prompt_length(c);
    printf("\x1b[%zuG%s\x1b[0K", p + 1, tovi_string_get_cstr(line));
    // For "he" with the cursor at 2 and the name "help" this gives 2 + 4 - 2 = 4, right after the
    // name. Adding first keeps the unsigned sum from wrapping.
    const size_t position = cursor(c) + tovi_string_size(name) - seg.length;
    cli_shell_line_set_line_position(c->line, position);
    // The line was drawn to its end; the cursor goes back where the editor now stands, so the next key
    // edits on screen what it edits in the line.
    printf("\x1b[%zuG", p + position + 1);
}

// With the menu open, Enter takes the name and is consumed, so the same key press does not also
// submit the line. A further Enter finds the menu closed and is passed on.
bool key_combo_cr(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellCompletions* c = (CliShellCompletions*)context;
    if (!c->is_displaying) return false;
    cli_shell_completions_render(c, CliShellCompletionsActionSelect);
    return true;
}

bool key_combo_up_down(CliKeyCombo combo, void* context) {
    CliShellCompletions* c = (CliShellCompletions*)context;
    if (!c->is_displaying) return false;
    cli_shell_completions_render(
        c, combo.key == CliKeyUp ? CliShellCompletionsActionUp : CliShellCompletionsActionDown);
    return true;
}

bool key_combo_left_right(CliKeyCombo combo, void* context) {
    CliShellCompletions* c = (CliShellCompletions*)context;
    if (!c->is_displaying) return false;
    cli_shell_completions_render(
        c, combo.key == CliKeyLeft ? CliShellCompletionsActionLeft : CliShellCompletionsActionRight);
    return true;
}

// Tab is consumed in both states. After a single match the menu has stayed closed, so the next Tab
// collects the matches afresh.
bool key_combo_tab(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellCompletions* c = (CliShellCompletions*)context;
    cli_shell_completions_render(
        c, c->is_displaying ? CliShellCompletionsActionRight : CliShellCompletionsActionOpen);
    return true;
}

bool key_combo_esc(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellCompletions* c = (CliShellCompletions*)context;
    if (!c->is_displaying) return false;
    cli_shell_completions_render(c, CliShellCompletionsActionClose);
    return true;
}

// Fallback for keys without a record, or whose record refused them. It closes the menu but reports
// the key as not handled, so a typed letter both closes the menu and reaches the line editor.
bool hide_if_open_and_continue_handling(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellCompletions* c = (CliShellCompletions*)context;
    if (c->is_displaying) cli_shell_completions_render(c, CliShellCompletionsActionClose);
    return false;
}

// The modifiers are compared for equality, so an arrow pressed with a modifier matches none of
// these records and goes to the fallback.
const CliShellKeyComboRecord completion_records[] = {
    {{CliModKeyNo, CliKeyCR}, key_combo_cr},
    {{CliModKeyNo, CliKeyUp}, key_combo_up_down},
    {{CliModKeyNo, CliKeyDown}, key_combo_up_down},
    {{CliModKeyNo, CliKeyLeft}, key_combo_left_right},
    {{CliModKeyNo, CliKeyRight}, key_combo_left_right},
    {{CliModKeyNo, CliKeyTab}, key_combo_tab},
    {{CliModKeyNo, CliKeyEsc}, key_combo_esc},
};

}  // namespace

extern "C" {

const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    .fallback = hide_if_open_and_continue_handling,
    .count = sizeof(completion_records) / sizeof(completion_records[0]),
    .records = completion_records,
};

// Keeps the pointer to the registries array and reads its entries at each opening, so the array
// must stay in place for the life of the menu. The zeroed structure is a closed menu with an empty
// list.
CliShellCompletions* cli_shell_completions_alloc(CliRegistry** registries, CliShell* shell,
                                                 CliShellLine* line) {
    tovi_check(registries);
    tovi_check(shell);
    tovi_check(line);
    CliShellCompletions* c = (CliShellCompletions*)calloc(1, sizeof(CliShellCompletions));
    c->registries = registries;
    c->shell = shell;
    c->line = line;
    return c;
}

// Prints nothing and does not use the line, so an open menu stays on the screen.
void cli_shell_completions_free(CliShellCompletions* completions) {
    tovi_check(completions);
    clear_variants(completions);
    free(completions->variants);
    free(completions);
}

// Opening an open menu or closing a closed one is a check failure, so callers look at
// is_displaying first. The early returns for an empty list have printed nothing and need no flush.
void cli_shell_completions_render(CliShellCompletions* completions, CliShellCompletionsAction action) {
    tovi_assert(completions);
    CliShellCompletions* c = completions;
    switch (action) {
        case CliShellCompletionsActionOpen:
            tovi_check(!c->is_displaying);
            // A browsed history line is completed as a copy in the editing line, never in place.
            cli_shell_line_ensure_not_overwriting_history(c->line);
            fill_variants(c);
            c->selected = 0;
            // A single match is filled in at once and the menu stays closed. No match still opens
            // the menu, to show the message.
            if (c->count == 1) {
                select_no_close(c);
            } else {
                full_rerender(c);
            }
            break;
        case CliShellCompletionsActionClose:
            tovi_check(c->is_displaying);
            close_menu(c);
            break;
        case CliShellCompletionsActionUp:
        case CliShellCompletionsActionDown:
        case CliShellCompletionsActionLeft:
        case CliShellCompletionsActionRight:
            if (c->count == 0) return;
            move(c, action);
            break;
        case CliShellCompletionsActionSelect:
            // Enter on an empty menu still closes it rather than leave the user in it.
            select_no_close(c);
            close_menu(c);
            break;
        case CliShellCompletionsActionSelectNoClose:
            if (c->count == 0) return;
            select_no_close(c);
            break;
        case CliShellCompletionsActionFullRerender:
            full_rerender(c);
            break;
        default:
            tovi_crash("Fatal Error");
    }
    tovi_thread_stdout_flush();
}

// For use after other output has overwritten the screen. The input line has to be drawn first,
// because the menu is placed relative to it.
void cli_shell_completions_full_rerender(CliShellCompletions* completions) {
    tovi_check(completions);
    if (completions->is_displaying)
        cli_shell_completions_render(completions, CliShellCompletionsActionFullRerender);
}

}  // extern "C"

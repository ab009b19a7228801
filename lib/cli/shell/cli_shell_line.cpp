/*
 * Keeps a command line and its history in step with what the terminal shows. A key arrives at a
 * handler in line_records, or at input_normal when no record takes it; the handler updates the
 * selected slot, its text or line_position and prints the ANSI output that shows the change.
 * Handlers that insert or delete characters first make slot 0 the selected one. Enter goes through
 * submit, which files the line in the history before the shell runs it, then prints the next
 * prompt unless the shell is about to exit.
 */
#include <cli/shell/cli_shell_line.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tovi/core/check.h>
#include <tovi/core/string.h>
#include <tovi/core/thread.h>

namespace {

// cli_shell_line_format_prompt leaves one byte more unused than the terminator needs, so 32 gives
// at most 30 visible characters: a word of up to 27 plus ">: ". A longer word pushes the suffix
// out.
#define PROMPT_BUFFER_SIZE 32

CliCharClass char_class(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
        return CliCharClassWord;
    }
    if (c == ' ') return CliCharClassSpace;
    return CliCharClassOther;
}

ToviString* selected(CliShellLine* line) {
    return line->history[line->history_position];
}

const char* prompt_text(CliShellLine* line, char* buf) {
    cli_shell_line_format_prompt(line, buf, PROMPT_BUFFER_SIZE);
    return buf;
}

// Terminal columns start at 1, hence the + 1: with the prompt "ab>: " (5 characters) and
// line_position 2 the cursor is in column 8.
size_t cursor_column(CliShellLine* line) {
    return cli_shell_line_prompt_length(line) + line->line_position + 1;
}

// Edits always apply to slot 0: a browsed history line is copied there first and keeps its text.
void ensure_not_overwriting_history(CliShellLine* line) {
    if (line->history_position == 0) return;
    // What was being typed in slot 0 before the browsing is lost here. line_position stays valid,
    // since the copy has the same length.
    tovi_string_set(line->history[0], line->history[line->history_position]);
    line->history_position = 0;
}

// Handlers end with this: the flush sends their output now, and true tells the dispatch that the
// key is handled.
bool done(void) {
    tovi_thread_stdout_flush();
    return true;
}

bool input_ctrl_c(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)context;
    tovi_string_reset(line->history[0]);
    line->line_position = 0;
    line->history_position = 0;
    printf("^C");
    cli_shell_line_prompt(line);
    return done();
}

bool input_eot(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)context;
    line->about_to_exit = true;
    printf("^D");
    // The built-in itself, so that a global command of the same name cannot keep the shell alive.
    cli_shell_exit(line->shell);
    return done();
}

// Moves the command to the top of the history, then runs it. Example with slots draft, A, B, C:
// Enter on B (slot 2) first gives B, A, C and then, after the shift, an empty slot 0 followed by
// B, A, C.
void submit(CliShellLine* line) {
    ToviString* current = selected(line);
    tovi_string_trim(current, "  \n\r\t");
    if (tovi_string_empty(current)) {
        tovi_string_reset(line->history[0]);
        line->line_position = 0;
        line->history_position = 0;
        cli_shell_line_prompt(line);
        return;
    }
    // A copy, because the slot strings are rearranged below while the text is still needed for the
    // comparison and the run.
    ToviString* command = tovi_string_alloc_set(current);

    // A typed line that equals an older entry is treated as if that entry had been selected, which
    // keeps the history free of duplicates.
    if (line->history_position == 0) {
        for (size_t i = 1; i < line->history_entries; i++) {
            if (tovi_string_equal(line->history[i], command)) {
                line->history_position = i;
                break;
            }
        }
    }
    if (line->history_position != 0) {
        const size_t p = line->history_position;
        tovi_string_move(line->history[0], line->history[p]);
        for (size_t i = p; i + 1 < line->history_entries; i++) line->history[i] = line->history[i + 1];
        line->history_entries--;
        line->history[line->history_entries] = NULL;
    }
    // A full history loses its oldest line first; otherwise the shift below would write to slot
    // 10, past the array. After a duplicate was taken out at most 9 slots are in use, so nothing
    // is lost then.
    if (line->history_entries == CLI_SHELL_HISTORY_SIZE) {
        tovi_string_free(line->history[CLI_SHELL_HISTORY_SIZE - 1]);
        line->history[CLI_SHELL_HISTORY_SIZE - 1] = NULL;
        line->history_entries--;
    }
    // Runs from the top down so that no pointer is overwritten before it has been copied. Slots 0
    // and 1 then share one string until slot 0 gets a new one.
    for (size_t i = line->history_entries; i > 0; i--) line->history[i] = line->history[i - 1];
    line->history[0] = tovi_string_alloc();
    line->history_entries++;

    line->line_position = 0;
    line->history_position = 0;
    printf("\r\n");
    cli_shell_execute_command(line->shell, command);
    tovi_string_free(command);
    if (!line->about_to_exit) cli_shell_line_prompt(line);
}

bool input_cr(CliKeyCombo combo, void* context) {
    (void)combo;
    submit((CliShellLine*)context);
    return done();
}

bool input_up_down(CliKeyCombo combo, void* context) {
    CliShellLine* line = (CliShellLine*)context;
    size_t position = line->history_position;
    if (combo.key == CliKeyUp) {
        if (position + 1 < line->history_entries) position++;
    } else if (position > 0) {
        position--;
    }
    if (position == line->history_position) return done();
    line->history_position = position;
    line->line_position = tovi_string_size(selected(line));
    char buf[PROMPT_BUFFER_SIZE];
    // The erase at the end removes the tail of a longer line shown before. Printing leaves the
    // terminal cursor behind the last character, where line_position was just set, so no column
    // move follows.
    printf("\x1b[1G%s%s\x1b[0K", prompt_text(line, buf), tovi_string_get_cstr(selected(line)));
    return done();
}

bool input_left_right(CliKeyCombo combo, void* context) {
    CliShellLine* line = (CliShellLine*)context;
    if (combo.key == CliKeyLeft) {
        if (line->line_position > 0) {
            line->line_position--;
            printf("\x1b[1D");
        }
    } else if (line->line_position < tovi_string_size(selected(line))) {
        line->line_position++;
        printf("\x1b[1C");
    }
    return done();
}

bool input_home(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)context;
    line->line_position = 0;
    printf("\x1b[%zuG", cli_shell_line_prompt_length(line) + 1);
    return done();
}

bool input_end(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)context;
    line->line_position = tovi_string_size(selected(line));
    printf("\x1b[%zuG", cursor_column(line));
    return done();
}

// Deletes the character left of the cursor. For "abcd" with the cursor at 2 the text becomes
// "acd": one step left, "cd" printed over "bc", the leftover d erased, then two steps back.
bool input_bksp(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)context;
    ensure_not_overwriting_history(line);
    ToviString* text = line->history[0];
    if (line->line_position == 0) {
        printf("\x07");
        return done();
    }
    line->line_position--;
    tovi_string_replace_at(text, line->line_position, 1, "");
    const char* rest = tovi_string_get_cstr(text) + line->line_position;
    const size_t following = strlen(rest);
    printf("\x1b[1D%s\x1b[0K", rest);
    // A count of 0 must not be sent: terminals take it as 1 and would move the cursor one column
    // too far.
    if (following > 0) printf("\x1b[%zuD", following);
    return done();
}

bool input_ctrl_l(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)context;
    char buf[PROMPT_BUFFER_SIZE];
    printf("\x1b[2J\x1b[3J\x1b[1;1H%s%s\x1b[%zuG", prompt_text(line, buf),
           tovi_string_get_cstr(selected(line)), cursor_column(line));
    return done();
}

bool input_ctrl_left_right(CliKeyCombo combo, void* context) {
    CliShellLine* line = (CliShellLine*)context;
    const CliSkipDirection direction = combo.key == CliKeyLeft ? CliSkipDirectionLeft : CliSkipDirectionRight;
    line->line_position =
        cli_shell_line_skip_run(tovi_string_get_cstr(selected(line)), line->line_position, direction);
    printf("\x1b[%zuG", cursor_column(line));
    return done();
}

// Deletes one run to the left: "cd foo/bar" with the cursor at 10 becomes "cd foo/", and the next
// press takes just the slash. At position 0 the text stays as it is.
bool input_ctrl_bksp(CliKeyCombo combo, void* context) {
    (void)combo;
    CliShellLine* line = (CliShellLine*)context;
    ensure_not_overwriting_history(line);
    ToviString* text = line->history[0];
    const size_t start =
        cli_shell_line_skip_run(tovi_string_get_cstr(text), line->line_position, CliSkipDirectionLeft);
    tovi_string_replace_at(text, start, line->line_position - start, "");
    line->line_position = start;
    printf("\x1b[%zuG%s\x1b[0K\x1b[%zuG", cursor_column(line), tovi_string_get_cstr(text) + start,
           cursor_column(line));
    return done();
}

bool input_normal(CliKeyCombo combo, void* context) {
    CliShellLine* line = (CliShellLine*)context;
    if (combo.modifiers != CliModKeyNo || combo.key < 0x20 || combo.key > 0x7E) return false;
    ensure_not_overwriting_history(line);
    if (!cli_shell_line_edit_fits(line, 0, 1)) return done();
    ToviString* text = line->history[0];
    const char c = (char)combo.key;
    if (line->line_position == tovi_string_size(text)) {
        tovi_string_push_back(text, c);
        printf("%c", c);
    } else {
        const char insert[2] = {c, '\0'};
        tovi_string_replace_at(text, line->line_position, 0, insert);
        // Insert mode makes the terminal shift the rest of the line right. It is switched off
        // again at once because the redraws elsewhere rely on overwriting.
        printf("\x1b[4h%c\x1b[4l", c);
    }
    line->line_position++;
    return done();
}

const CliShellKeyComboRecord line_records[] = {
    {{CliModKeyNo, CliKeyETX}, input_ctrl_c},
    {{CliModKeyNo, CliKeyEOT}, input_eot},
    {{CliModKeyNo, CliKeyCR}, input_cr},
    {{CliModKeyNo, CliKeyUp}, input_up_down},
    {{CliModKeyNo, CliKeyDown}, input_up_down},
    {{CliModKeyNo, CliKeyLeft}, input_left_right},
    {{CliModKeyNo, CliKeyRight}, input_left_right},
    {{CliModKeyNo, CliKeyHome}, input_home},
    {{CliModKeyNo, CliKeyEnd}, input_end},
    {{CliModKeyNo, CliKeyBackspace}, input_bksp},
    {{CliModKeyNo, CliKeyDEL}, input_bksp},
    {{CliModKeyNo, CliKeyFF}, input_ctrl_l},
    {{CliModKeyCtrl, CliKeyLeft}, input_ctrl_left_right},
    {{CliModKeyCtrl, CliKeyRight}, input_ctrl_left_right},
    {{CliModKeyNo, CliKeyETB}, input_ctrl_bksp},
};

}  // namespace

extern "C" {

const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    .fallback = input_normal,
    .count = sizeof(line_records) / sizeof(line_records[0]),
    .records = line_records,
};

// Slot 0 gets its string here, so there is a selected line from the start; calloc leaves the other
// slots NULL.
CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    tovi_check(shell);
    CliShellLine* line = (CliShellLine*)calloc(1, sizeof(CliShellLine));
    line->shell = shell;
    line->history[0] = tovi_string_alloc();
    line->history_entries = 1;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    tovi_check(line);
    for (size_t i = 0; i < line->history_entries; i++) tovi_string_free(line->history[i]);
    free(line);
}

ToviString* cli_shell_line_get_selected(CliShellLine* line) {
    tovi_check(line);
    return selected(line);
}

ToviString* cli_shell_line_get_editing(CliShellLine* line) {
    tovi_check(line);
    return line->history[0];
}

size_t cli_shell_line_get_line_position(CliShellLine* line) {
    tovi_check(line);
    return line->line_position;
}

// A position equal to the size puts the cursor behind the last character. A caller that lengthens
// the line must change the text first. Nothing is drawn.
void cli_shell_line_set_line_position(CliShellLine* line, size_t position) {
    tovi_check(line);
    tovi_check(position <= tovi_string_size(selected(line)));
    line->line_position = position;
}

void cli_shell_line_format_prompt(CliShellLine* line, char* buf, size_t length) {
    tovi_check(line);
    tovi_check(buf);
    tovi_check(length >= 2);
    const char* word = cli_shell_get_prompt(line->shell);
    snprintf(buf, length - 1, "%s>: ", word ? word : "");
}

size_t cli_shell_line_prompt_length(CliShellLine* line) {
    char buf[PROMPT_BUFFER_SIZE];
    return strlen(prompt_text(line, buf));
}

void cli_shell_line_prompt(CliShellLine* line) {
    char buf[PROMPT_BUFFER_SIZE];
    printf("\r\n%s", prompt_text(line, buf));
}

void cli_shell_line_full_rerender(CliShellLine* line) {
    char buf[PROMPT_BUFFER_SIZE];
    printf("\x1b[1G%s%s\x1b[0K\x1b[%zuG", prompt_text(line, buf), tovi_string_get_cstr(selected(line)),
           cursor_column(line));
}

bool cli_shell_line_edit_fits(CliShellLine* line, size_t removed, size_t added) {
    tovi_check(line);
    const size_t size = tovi_string_size(line->history[0]);
    // The first two tests keep the unsigned subtractions from wrapping. With 250 characters,
    // replacing 3 by 8 gives 247 <= 247 and fits; 3 by 9 gives 247 <= 246 and is refused.
    if (removed <= size && added <= CLI_SHELL_LINE_MAX && size - removed <= CLI_SHELL_LINE_MAX - added) {
        return true;
    }
    printf("\x07");
    return false;
}

void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line) {
    tovi_check(line);
    ensure_not_overwriting_history(line);
}

void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    tovi_check(line);
    line->about_to_exit = true;
}

// Going left, the class comes from the character before position; going right, from the one at it.
// In "ls  -l", right from 2 crosses both spaces to 4 and left from 6 stops at 5. Position must not
// exceed the string length.
size_t cli_shell_line_skip_run(const char* string, size_t position, CliSkipDirection direction) {
    tovi_check(string);
    const size_t length = strlen(string);
    if (length == 0) return position;
    if (direction == CliSkipDirectionLeft) {
        if (position == 0) return position;
        const CliCharClass run = char_class(string[position - 1]);
        while (position > 0 && char_class(string[position - 1]) == run) position--;
    } else {
        if (position >= length) return position;
        const CliCharClass run = char_class(string[position]);
        while (position < length && char_class(string[position]) == run) position++;
    }
    return position;
}

}  // extern "C"

// "nvm3_test". The stop leaves the default NVM3 instance open: it is shared with the Matter platform,
// whose storage would fail until a restart if this command closed it, and opening it again at the
// next start changes nothing. The network processor is held through the bring-up's hold count, so
// the stop releases only this command's own hold and never takes the processor from its other users.
#include <nvm3_test/nvm3_test.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <nvm3.h>
#include <shell_app/shell_app.h>
#include <sl_status.h>
#include <sl_wifi.h>
#include <tovi/core/check.h>
#include <tovi/core/log.h>
#include <tovi/core/string.h>
#include <tovi_hal/tovi_hal_nwp.h>

#include "nvm3_test_i.h"

#define TAG "NVM3 Test"

#ifndef NVM3_TEST_MANUAL_LINK_1
#define NVM3_TEST_MANUAL_LINK_1 "https://docs.tovi.dev/factory/nvm3_test"
#endif
#ifndef NVM3_TEST_MANUAL_LINK_2
#define NVM3_TEST_MANUAL_LINK_2 "https://docs.tovi.dev/factory/nvm3"
#endif

NVM3TestApp* nvm3_test_app_instance = nullptr;

namespace {

constexpr uint32_t kKeyText = 2;
constexpr uint32_t kKeyHello = 1;
constexpr uint32_t kKeyCounter = 10;
const char kText[14] = "KVX NVM3 Test";
const char kHello[13] = "Hello World\0";
constexpr size_t kListMax = 100;

Nvm3TestEraseNotice erase_notice = nullptr;
void* erase_notice_context = nullptr;

const ShellAppCommand kCommands[] = {
    {"test", nvm3_test_test_command},
    {"print", nvm3_test_print_command},
    {"erase", nvm3_test_erase_command},
    {nullptr, nullptr},
};

// The prompt is "crypto_test>:", not "nvm3_test>:", on purpose: the device's factory bench has always
// seen this one here and waits for it.
const ShellAppDescriptor kNvm3TestApp = {
    ShellAppOrderCommandsFirst, "crypto_test", nvm3_test_motd, nvm3_test_app_start,
    nvm3_test_app_stop,         kCommands,     nullptr,
};

bool object_is(uint32_t key, uint32_t type, size_t* length) {
    uint32_t found_type = 0;
    size_t found_length = 0;
    if (nvm3_getObjectInfo(nvm3_defaultHandle, key, &found_type, &found_length) != ECODE_NVM3_OK)
        return false;
    if (found_type != type) return false;
    if (length) *length = found_length;
    return true;
}

// Steps 1 to 3 of "test"; after a failed write the test goes on with the delete.
void test_write_read(void) {
    if (!nvm3_test_write(kKeyText, kText, sizeof(kText))) {
        puts("Failed to write data to key 2\r");
        return;
    }
    if (!nvm3_test_write(kKeyHello, kHello, sizeof(kHello))) {
        puts("Failed to write data to key 1\r");
        return;
    }
    char back[sizeof(kHello)] = {};
    if (!nvm3_test_read(kKeyHello, back, sizeof(back))) {
        puts("Failed to read data from key 1\r");
    } else if (memcmp(back, kHello, sizeof(kHello)) == 0) {
        puts("Wrire-Read key 1 OK\r");  // "Wrire": the device's own line, kept as it prints it
    } else {
        printf("Data read from key 1 is not the same as written\r\n");
    }
}

void test_delete(void) {
    if (!nvm3_test_delete(kKeyHello)) {
        puts("Failed to delete key 1\r");
        return;
    }
    char back[sizeof(kHello)] = {};
    puts(nvm3_test_read(kKeyHello, back, sizeof(back)) ? "Data read from key 1 after delete\r"
                                                       : "Delete key 1 OK\r");
}

// Increments (unless first) and reads counter 10, which must then hold `expected`.
bool counter_step(bool increment, uint32_t expected, const char* wrong) {
    if (increment && !nvm3_test_increment_counter(kKeyCounter, nullptr)) {
        puts("Failed to increment counter 10\r");
        return false;
    }
    uint32_t value = 0;
    if (!nvm3_test_read_counter(kKeyCounter, &value)) {
        puts("Failed to read counter 10\r");
        return false;
    }
    if (value != expected) {
        puts(wrong);
        return false;
    }
    return true;
}

void test_counter(void) {
    if (!nvm3_test_write_counter(kKeyCounter, 5)) {
        puts("Failed to write counter 10\r");
        return;
    }
    if (!counter_step(false, 5, "Counter 10 is not 5\r")) return;
    if (!counter_step(true, 6, "Counter 10 is not 6\r")) return;
    if (!counter_step(true, 7, "Counter 10 is not 7\r")) return;
    puts("Counter 10 OK\r");
}

}  // namespace

void nvm3_test_command(PipeSide* pipe, ToviString* args, void* context) {
    (void)args;
    (void)context;
    shell_app_run(&kNvm3TestApp, pipe);
}

void nvm3_test_set_erase_notice(Nvm3TestEraseNotice notice, void* context) {
    erase_notice = notice;
    erase_notice_context = context;
}

void nvm3_test_motd(void* context) {
    (void)context;
    shell_app_print_banner("| Welcome to nvm3 test shell! |\r");
    puts("Read the manual: " NVM3_TEST_MANUAL_LINK_1 "\r");
    puts("Read the manual: " NVM3_TEST_MANUAL_LINK_2 "\r");
}

void* nvm3_test_app_start(CliShell* shell) {
    TOVI_LOG_I(TAG, "Starting");
    NVM3TestApp* app = new NVM3TestApp();
    app->msg = tovi_string_alloc();
    app->shell = shell;
    app->state = NVM3TestStateIdle;
    nvm3_test_app_instance = app;
    // Up already: this command holds it now as well.
    const uint32_t status = tovi_hal_nwp_hold_with_configuration(ToviHalNwpUserShellApp,
                                                                 &sl_wifi_default_concurrent_configuration);
    if (status != SL_STATUS_OK && status != SL_STATUS_ALREADY_INITIALIZED) {
        shell_app_notify(shell, app->msg, &app->exit,
                         "\x1b[31mFailed to start Wi-Fi client interface: 0x%lx\x1b[0m",
                         (unsigned long)status);
        return app;
    }
    shell_app_notify(shell, app->msg, &app->exit, "Wi-Fi APSTA interface init");
    if (!nvm3_test_init()) {
        shell_app_notify(shell, app->msg, &app->exit, "\x1b[31mFailed to init NVM3\x1b[0m");
        return app;
    }
    app->state = NVM3TestStateInit;
    return app;
}

void nvm3_test_app_stop(void* record) {
    NVM3TestApp* app = (NVM3TestApp*)record;
    tovi_check(app);
    TOVI_LOG_I(TAG, "Stopping");
    // NVM3 stays open for its other users; only this command's hold goes (none when the boot failed).
    tovi_hal_nwp_release(ToviHalNwpUserShellApp);
    app->exit = true;
    tovi_string_free(app->msg);
    if (nvm3_test_app_instance == app) nvm3_test_app_instance = nullptr;
    delete app;
}

bool nvm3_test_init(void) {
    return nvm3_initDefault() == ECODE_NVM3_OK;
}

bool nvm3_test_write(uint32_t key, const void* data, size_t length) {
    return nvm3_writeData(nvm3_defaultHandle, key, data, length) == ECODE_NVM3_OK;
}

bool nvm3_test_read(uint32_t key, void* buffer, size_t length) {
    size_t found = 0;
    if (!object_is(key, NVM3_OBJECTTYPE_DATA, &found) || found != length) return false;
    return nvm3_readData(nvm3_defaultHandle, key, buffer, length) == ECODE_NVM3_OK;
}

bool nvm3_test_delete(uint32_t key) {
    return nvm3_deleteObject(nvm3_defaultHandle, key) == ECODE_NVM3_OK;
}

bool nvm3_test_write_counter(uint32_t key, uint32_t value) {
    return nvm3_writeCounter(nvm3_defaultHandle, key, value) == ECODE_NVM3_OK;
}

bool nvm3_test_read_counter(uint32_t key, uint32_t* value) {
    if (!object_is(key, NVM3_OBJECTTYPE_COUNTER, nullptr)) return false;
    return nvm3_readCounter(nvm3_defaultHandle, key, value) == ECODE_NVM3_OK;
}

bool nvm3_test_increment_counter(uint32_t key, uint32_t* value) {
    if (!object_is(key, NVM3_OBJECTTYPE_COUNTER, nullptr)) return false;
    return nvm3_incrementCounter(nvm3_defaultHandle, key, value) == ECODE_NVM3_OK;
}

bool nvm3_test_erase_all(void) {
    return nvm3_eraseAll(nvm3_defaultHandle) == ECODE_NVM3_OK;
}

void nvm3_test_test_command(PipeSide* pipe, ToviString* args, void* context) {
    test_write_read();
    test_delete();
    test_counter();
}

void nvm3_test_print_command(PipeSide* pipe, ToviString* args, void* context) {
    nvm3_ObjectKey_t* keys = (nvm3_ObjectKey_t*)calloc(kListMax, sizeof(nvm3_ObjectKey_t));
    size_t count = nvm3_enumDeletedObjects(nvm3_defaultHandle, keys, kListMax, NVM3_KEY_MIN, NVM3_KEY_MAX);
    if (count == 0) {
        puts("No deleted objects found\r");
    } else {
        puts("Keys of objects deleted from NVM3:\r");
        for (size_t i = 0; i < count; i++) printf("> %lu\r\n", (unsigned long)keys[i]);
    }
    count = nvm3_enumObjects(nvm3_defaultHandle, keys, kListMax, NVM3_KEY_MIN, NVM3_KEY_MAX);
    if (count == 0) {
        puts("No stored objects found\r");
        free(keys);
        return;
    }
    puts("Keys and contents of objects stored in NVM3:\r");
    // The largest object and its terminating NUL; from the heap, as the sub-command's stack is 4096.
    char* data = (char*)malloc(NVM3_MAX_OBJECT_SIZE + 1);
    for (size_t i = 0; i < count; i++) {
        uint32_t type = 0;
        size_t length = 0;
        // Another user of the store may have changed or deleted the object since the listing: it is
        // skipped then.
        if (nvm3_getObjectInfo(nvm3_defaultHandle, keys[i], &type, &length) != ECODE_NVM3_OK) continue;
        if (type == NVM3_OBJECTTYPE_DATA) {
            if (length > NVM3_MAX_OBJECT_SIZE) continue;
            if (nvm3_readData(nvm3_defaultHandle, keys[i], data, length) != ECODE_NVM3_OK) continue;
            data[length] = '\0';
            printf("> %lu: %s\r\n", (unsigned long)keys[i], data);
        } else if (type == NVM3_OBJECTTYPE_COUNTER) {
            uint32_t value = 0;
            if (nvm3_readCounter(nvm3_defaultHandle, keys[i], &value) != ECODE_NVM3_OK) continue;
            printf("> %lu: %lu\r\n", (unsigned long)keys[i], (unsigned long)value);
        }
    }
    free(data);
    free(keys);
}

void nvm3_test_erase_command(PipeSide* pipe, ToviString* args, void* context) {
    puts("Erasing nvm storage\r");
    if (!nvm3_test_erase_all()) {
        puts("Failed to erase nvm storage\r");
        return;
    }
    puts("nvm storage erased successfully\r");
    // Every slot of the store is gone: a map of it in RAM is told to empty itself.
    if (erase_notice) erase_notice(erase_notice_context);
}

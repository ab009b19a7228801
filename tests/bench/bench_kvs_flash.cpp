// Flash operations of the Matter key-value store (watched, never asserted): a burst of 20 new keys,
// then a burst of 20 rewrites of them, each on the Matter thread under the stack lock, counted from
// the burst's start until the map save it schedules (if any) has run. A flash operation is one
// write or erase of the NVM3 area (an object's record takes three writes); nothing here counts
// bytes. A repack of the area would show as erases, printed beside the count.
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <nvm3.h>
#include <platform/KVX/KeyValueStoreManagerImpl.h>
#include <tovi/core/kernel.h>

#include "matter_fixture.h"
#include "sim_nvm3.h"

using chip::DeviceLayer::PersistedStorage::KeyValueStoreManagerImpl;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgrImpl;

namespace {

constexpr int kKeys = 20;
const char kValue[] = "0123456789abcdef";  // 16 bytes, about a small Matter attribute

uint64_t operations() {
    return sim_nvm3_flash_operations(NVM3_DEFAULT_BASE_ADDRESS);
}

unsigned erases(uint64_t from, uint64_t to) {
    unsigned n = 0;
    for (uint64_t i = from; i < to; i++) {
        bool erase = false;
        sim_nvm3_flash_operation(NVM3_DEFAULT_BASE_ADDRESS, i, &erase);
        n += erase ? 1 : 0;
    }
    return n;
}

std::string key(int i) {
    return "g/bench/" + std::to_string(i);
}

// The burst's operations when its last call returns, and once the save delay has passed.
void burst(const char* name, char first) {
    const uint64_t before = operations();
    uint64_t returned = 0;
    matter_test::on_matter_thread([&] {
        for (int i = 0; i < kKeys; i++) {
            char value[sizeof(kValue)];
            memcpy(value, kValue, sizeof(value));
            value[0] = first;
            if (KeyValueStoreMgr().Put(key(i).c_str(), value, sizeof(value) - 1) != CHIP_NO_ERROR) {
                fprintf(stderr, "Put of %s failed\n", key(i).c_str());
                exit(1);
            }
        }
        returned = operations();
    });
    tovi_delay_ms(KeyValueStoreManagerImpl::kKeyMapSaveDelayMs + 500);
    const uint64_t settled = operations();
    printf("%-14s %4llu flash operations (%llu in the calls, %llu after them; %u erases)\n", name,
           static_cast<unsigned long long>(settled - before),
           static_cast<unsigned long long>(returned - before),
           static_cast<unsigned long long>(settled - returned), erases(before, settled));
}

}  // namespace

int main() {
    const char* tmp = getenv("TMPDIR");
    const std::string path =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_kvs_" + std::to_string(getpid()) + ".bin";
    unlink(path.c_str());
    matter_test::run_in_thread([&] {
        sim_nvm3_restart();
        sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, path.c_str());
        if (KeyValueStoreMgrImpl().Init() != CHIP_NO_ERROR || matter_test::start_matter() != CHIP_NO_ERROR) {
            fprintf(stderr, "the store did not start\n");
            exit(1);
        }
        tovi_delay_ms(50);  // the map cleanup
        burst("20 new keys:", '0');
        burst("20 rewrites:", '1');
        matter_test::finish_matter({{KeyValueStoreManagerImpl::OnScheduledKeyMapSave, nullptr}});
    });
    unlink(path.c_str());
    return 0;
}

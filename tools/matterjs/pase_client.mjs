// A commissioner's PASE with matter.js's own client: pairs with a device at HOST PORT with PASSCODE,
// then sends one message on the new session and waits for the device's encrypted answer.
//
//   node tools/matterjs/pase_client.mjs HOST PORT PASSCODE
//
// Prints one JSON line: {"paired":true,"answer":{"general":N,"protocol":N,"status":N}} once the
// session is established and the answer decrypted, or {"paired":false,"error":TEXT} when pairing fails.
// Exit status 0 in both cases; 2 when the script itself cannot run.
import { createSocket } from "node:dgram";
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { pathToFileURL } from "node:url";

// matter.js logs through the global console: its lines go to standard error, so that standard output
// holds only the one JSON line.
const print = console.log.bind(console);
for (const level of ["log", "info", "debug"]) console[level] = console.error.bind(console);

// matter.js as the setup installs it (build/matterjs), wherever this script is run from: beside its
// packages, or from tools/matterjs in the tree. A package is loaded as the ES module its exports name.
async function load(name) {
    for (const base of [import.meta.url, new URL("../../build/matterjs/package.json", import.meta.url)]) {
        let file;
        try {
            file = createRequire(base).resolve(name);
        } catch (error) {
            if (error.code === "MODULE_NOT_FOUND") continue;
            throw error;
        }
        for (let dir = dirname(file); dir !== dirname(dir); dir = dirname(dir)) {
            const path = join(dir, "package.json");
            const manifest = existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : {};
            if (manifest.name !== name) continue;
            return import(pathToFileURL(join(dir, manifest.exports["."].import.default)).href);
        }
    }
    console.error(`pase_client: ${name} is not installed (tools/setup/setup.sh installs it under build/matterjs)`);
    process.exit(2);
}
const {
    Bytes,
    ChannelType,
    Crypto,
    Entropy,
    Environment,
    MemoryStorageDriver,
    StandardCrypto,
    StorageManager,
    TransportSet,
    UdpTransport,
} = await load("@matter/general");
const { ExchangeManager, PaseClient, SecureChannelMessenger, SessionManager } = await load("@matter/protocol");
const { SECURE_CHANNEL_PROTOCOL_ID, SecureMessageType } = await load("@matter/types");

const [host, portText, passcodeText] = process.argv.slice(2);
if (!host || !portText || !passcodeText) {
    console.error("usage: node pase_client.mjs HOST PORT PASSCODE");
    process.exit(2);
}
const port = Number(portText);
const passcode = Number(passcodeText);

// matter.js's UDP socket over node's dgram, IPv6 (a link-local host carries its zone: fe80::1%veth).
function udpSocket() {
    const socket = createSocket({ type: "udp6" });
    const listeners = new Set();
    socket.on("message", (data, info) => {
        for (const listener of listeners) listener(undefined, info.address, info.port, new Uint8Array(data));
    });
    return new Promise((resolve) => {
        socket.bind(0, "::", () =>
            resolve({
                maxPayloadSize: 1280,
                addMembership() {},
                dropMembership() {},
                onData(listener) {
                    listeners.add(listener);
                    return { close: async () => listeners.delete(listener) };
                },
                send(toHost, toPort, data) {
                    return new Promise((ok, fail) => socket.send(data, toPort, toHost, (e) => (e ? fail(e) : ok())));
                },
                close: () => new Promise((ok) => socket.close(() => ok())),
                get port() {
                    return socket.address().port;
                },
                supports(type) {
                    return type === ChannelType.UDP;
                },
            }),
        );
    });
}

function report(result) {
    print(JSON.stringify(result));
}

const timer = setTimeout(() => {
    report({ paired: false, error: "no result within 60 s" });
    process.exit(0);
}, 60000);

try {
    const env = new Environment("pase-client");
    const crypto = new StandardCrypto();
    env.set(Crypto, crypto);
    env.set(Entropy, crypto);
    const storage = new StorageManager(new MemoryStorageDriver());
    await storage.initialize();
    env.set(StorageManager, storage);
    const transport = new UdpTransport(await udpSocket());
    env.set(TransportSet, new TransportSet(transport));
    const exchanges = env.get(ExchangeManager);
    const sessions = env.get(SessionManager);
    await sessions.construction;

    const channel = await transport.openChannel({ type: "udp", ip: host, port });
    const unsecured = sessions.createUnsecuredSession({ channel });
    const exchange = exchanges.initiateExchangeForSession(unsecured, SECURE_CHANNEL_PROTOCOL_ID);
    let session;
    try {
        session = await new PaseClient(sessions).pair({}, exchange, channel, passcode);
    } catch (error) {
        report({ paired: false, error: String(error?.message ?? error) });
        clearTimeout(timer);
        process.exit(0);
    }

    // One message on the new session; the device's answer comes encrypted with the session's keys.
    const probe = exchanges.initiateExchangeForSession(session, SECURE_CHANNEL_PROTOCOL_ID);
    await probe.send(SecureMessageType.MsgCounterSyncReq, Bytes.fromHex("0000000000000000"), {});
    const message = await probe.nextMessage({});
    const { payload, payloadHeader } = message;
    const view = new DataView(payload.buffer, payload.byteOffset, payload.byteLength);
    report({
        paired: true,
        answer: {
            opcode: payloadHeader.messageType,
            general: view.getUint16(0, true),
            protocol: view.getUint32(2, true),
            status: view.getUint16(6, true),
        },
    });
    clearTimeout(timer);
    process.exit(0);
} catch (error) {
    console.error(String(error?.stack ?? error));
    report({ paired: false, error: String(error?.message ?? error) });
    clearTimeout(timer);
    process.exit(2);
}

// The PASE messages of secure_channel_test.cpp as matter.js's own encoders write them. Run once from
// the folder where matter.js is installed; the test keeps the output as literals:
//   cp tests/sim/matter/pase_vectors.mjs build/matterjs/ && (cd build/matterjs && node pase_vectors.mjs)
import { Bytes } from "@matter/general";
import {
    TlvPasePake1,
    TlvPasePake2,
    TlvPasePake3,
    TlvPbkdfParamRequest,
    TlvPbkdfParamResponse,
} from "@matter/protocol";

const fill = (length, first) => Uint8Array.from({ length }, (_, i) => (first + i) & 0xff);

const rows = [
    ["request, no session parameters", TlvPbkdfParamRequest, {
        initiatorRandom: fill(32, 0x00), initiatorSessionId: 1, passcodeId: 0, hasPbkdfParameters: false }],
    ["request, MRP parameters, two-byte session id", TlvPbkdfParamRequest, {
        initiatorRandom: fill(32, 0x40), initiatorSessionId: 0xbeef, passcodeId: 0, hasPbkdfParameters: false,
        initiatorSessionParams: { idleInterval: 500, activeInterval: 300, activeThreshold: 4000 } }],
    ["request, initiator has the PBKDF parameters", TlvPbkdfParamRequest, {
        initiatorRandom: fill(32, 0x80), initiatorSessionId: 0xff, passcodeId: 0, hasPbkdfParameters: true }],
    ["request, parameters the responder does not use", TlvPbkdfParamRequest, {
        initiatorRandom: fill(32, 0xc0), initiatorSessionId: 2, passcodeId: 0, hasPbkdfParameters: false,
        initiatorSessionParams: { idleInterval: 70000, dataModelRevision: 17, specificationVersion: 0x01040000,
            maxPathsPerInvoke: 1 } }],
    ["response, 16-byte salt", TlvPbkdfParamResponse, {
        initiatorRandom: fill(32, 0x00), responderRandom: fill(32, 0x20), responderSessionId: 0x1234,
        pbkdfParameters: { iterations: 1000, salt: fill(16, 0xa0) } }],
    ["response, 32-byte salt, four-byte iterations", TlvPbkdfParamResponse, {
        initiatorRandom: fill(32, 0x10), responderRandom: fill(32, 0x30), responderSessionId: 9,
        pbkdfParameters: { iterations: 100000, salt: fill(32, 0xe0) } }],
    ["response without PBKDF parameters", TlvPbkdfParamResponse, {
        initiatorRandom: fill(32, 0x50), responderRandom: fill(32, 0x60), responderSessionId: 0xfffe }],
    ["Pake1", TlvPasePake1, { x: fill(65, 0x04) }],
    ["Pake2", TlvPasePake2, { y: fill(65, 0x04), verifier: fill(32, 0x90) }],
    ["Pake3", TlvPasePake3, { verifier: fill(32, 0x33) }],
];

for (const [name, schema, value] of rows) {
    console.log(`    {"${name}", "${Bytes.toHex(schema.encode(value))}"},`);
}

// matter.js as an independent reference for the crypto glue's tests: one JSON request on standard
// input, one JSON answer on standard output. Byte strings are hex; scalars of the exchange are hex.
//
//   {"op":"w0L","pin":N,"salt":HEX,"iterations":N}                    -> {"w0":HEX,"L":HEX}
//   {"op":"proverX","pin":N,"salt":HEX,"iterations":N,"context":HEX,"x":HEX}  -> {"X":HEX}
//   {"op":"proverFinish", ...the same..., "Y":HEX}                     -> {"Ke":HEX,"cA":HEX,"cB":HEX}
//   {"op":"verify","publicKey":HEX,"message":HEX,"signature":HEX}      -> {"valid":BOOL}
//   {"op":"sign","message":HEX}                                        -> {"publicKey":HEX,"signature":HEX}
import { Bytes, EcdsaSignature, PublicKey, Spake2p, StandardCrypto } from "@matter/general";

const crypto = new StandardCrypto();

const fromHex = (hex) => Bytes.fromHex(hex);
const toHex = (bytes) => Bytes.toHex(Bytes.of(bytes));
const toBig = (hex) => BigInt("0x" + hex);
const bigHex = (value) => value.toString(16).padStart(64, "0");

async function prover(request) {
    const pbkdf = { iterations: request.iterations, salt: fromHex(request.salt) };
    const { w0, w1 } = await Spake2p.computeW0W1(crypto, pbkdf, request.pin);
    const spake = new Spake2p(crypto, fromHex(request.context), toBig(request.x), w0);
    return { spake, w1, X: spake.computeX() };
}

const ops = {
    async w0L(request) {
        const pbkdf = { iterations: request.iterations, salt: fromHex(request.salt) };
        const { w0, L } = await Spake2p.computeW0L(crypto, pbkdf, request.pin);
        return { w0: bigHex(w0), L: toHex(L) };
    },
    async proverX(request) {
        const { X } = await prover(request);
        return { X: toHex(X) };
    },
    async proverFinish(request) {
        const { spake, w1, X } = await prover(request);
        const { Ke, hAY, hBX } = await spake.computeSecretAndVerifiersFromY(w1, X, fromHex(request.Y));
        return { Ke: toHex(Ke), cA: toHex(hAY), cB: toHex(hBX) };
    },
    async verify(request) {
        const key = PublicKey(fromHex(request.publicKey));
        try {
            await crypto.verifyEcdsa(key, fromHex(request.message), new EcdsaSignature(fromHex(request.signature)));
            return { valid: true };
        } catch {
            return { valid: false };
        }
    },
    async sign(request) {
        const key = await crypto.createKeyPair();
        const signature = await crypto.signEcdsa(key, fromHex(request.message));
        return { publicKey: toHex(key.publicKey), signature: toHex(signature.bytes) };
    },
};

let input = "";
process.stdin.setEncoding("utf8");
for await (const chunk of process.stdin) input += chunk;
try {
    const request = JSON.parse(input);
    const op = ops[request.op];
    if (!op) throw new Error(`unknown op ${request.op}`);
    process.stdout.write(JSON.stringify(await op(request)) + "\n");
} catch (error) {
    process.stdout.write(JSON.stringify({ error: String(error?.stack ?? error) }) + "\n");
    process.exitCode = 1;
}

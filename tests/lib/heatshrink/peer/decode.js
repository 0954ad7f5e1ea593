'use strict';
// Decodes a compressed file with an independent decoder, to check our encoder's output.
//   node decode.js WINDOW LOOKAHEAD IN OUT
//   node decode.js --stream-header IN OUT   (sizes from the 7-byte "HSDS" header)
const fs = require('fs');
const { HeatshrinkDecoder } = require('heatshrink-ts');

function fail(message) {
    process.stderr.write(`decode.js: ${message}\n`);
    process.exit(1);
}

const args = process.argv.slice(2);
let windowBits;
let lookaheadBits;
let input;
let outPath;
if (args[0] === '--stream-header' && args.length === 3) {
    const file = fs.readFileSync(args[1]);
    if (file.length < 7 || file.toString('latin1', 0, 4) !== 'HSDS') {
        fail('no "HSDS" stream header');
    }
    windowBits = file[5];
    lookaheadBits = file[6];
    input = file.subarray(7);
    outPath = args[2];
} else if (args.length === 4) {
    windowBits = Number(args[0]);
    lookaheadBits = Number(args[1]);
    input = fs.readFileSync(args[2]);
    outPath = args[3];
} else {
    fail('usage: decode.js WINDOW LOOKAHEAD IN OUT | --stream-header IN OUT');
}

const decoder = new HeatshrinkDecoder(windowBits, lookaheadBits, 1024);
// Feed in pieces, as a device would receive it.
for (let offset = 0; offset < input.length; offset += 4096) {
    decoder.process(new Uint8Array(input.subarray(offset, offset + 4096)));
}
fs.writeFileSync(outPath, Buffer.from(decoder.getOutput()));

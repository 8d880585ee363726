// How the bridge script text is put together.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { describe, it } from "node:test";
import vm from "node:vm";

import { buildBridge } from "../testlib/bridge-vm.mjs";

// The bytes of the character array in the generated C++ source.
function cppBytes(cpp) {
  const body = cpp.slice(cpp.indexOf("kBridgeScriptText[] = {"), cpp.indexOf("};"));
  const bytes = [...body.matchAll(/'\\(x[0-9a-f]{2}|0)'/g)].map((m) => (m[1] === "0" ? 0 : parseInt(m[1].slice(1), 16)));
  assert.equal(bytes.at(-1), 0, "the array ends with a NUL");
  return Buffer.from(bytes.slice(0, -1));
}

describe("bridge script text", () => {
  it("is the leading comment, then sections as immediately called functions, ending with a line feed", () => {
    const { js } = buildBridge("kelvo.com");
    assert.match(js, /^\/\*[\s\S]*?\*\/\n/);
    assert.ok(js.endsWith("})();\n"));
    assert.ok(!js.endsWith("\n\n"));
    const sections = js.split("\n").filter((l) => l === "(function () {");
    assert.ok(sections.length >= 1);
    assert.doesNotThrow(() => new vm.Script(js));
  });

  it("fills in the panel domain", () => {
    const { js } = buildBridge("example-panel.org");
    assert.ok(js.includes('"example-panel.org"'));
    assert.ok(!js.includes("@KELVO_"));
  });

  it("compiles in exactly the bytes of the script", () => {
    const { js, cpp } = buildBridge("kelvo.com");
    assert.deepEqual(cppBytes(cpp), Buffer.from(js, "utf8"));
  });

  it("refuses a panel domain that is not a plain lower-case name", () => {
    for (const domain of ["Kelvo.com", 'kelvo.com";alert(1);"', "kelvo", "kelvo..com", "-kelvo.com", "kelvo.com."]) {
      assert.throws(() => buildBridge(domain), (e) => /KELVO_PANEL_DOMAIN/.test(String(e.stderr)), domain);
    }
  });

  it("every piece is a script of its own", () => {
    const src = new URL("../src/", import.meta.url);
    const pieces = readFileSync(new URL("sections.txt", src), "utf8").split("\n")
      .map((l) => l.trim()).filter((l) => l && !l.startsWith("#"));
    assert.equal(pieces[0], "00-header.js");
    for (const piece of pieces) {
      assert.doesNotThrow(() => execFileSync("node", ["--check", new URL(piece, src).pathname], { stdio: "pipe" }), piece);
    }
  });
});

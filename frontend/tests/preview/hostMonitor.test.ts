import { describe, expect, it } from "vitest";
import { HEADER_BYTES, HostMonitor, pictureMessage } from "../../src/preview/hostMonitor";

class FakeSocket {
  readyState = 0;
  bufferedAmount = 0;
  binaryType: BinaryType = "blob";
  sent: ArrayBuffer[] = [];
  send(data: ArrayBuffer) {
    this.sent.push(data);
  }
  close() {
    this.readyState = 3;
  }
}

const kindOf = (b: ArrayBuffer) => new DataView(b).getUint32(4, true);

describe("hostMonitor", () => {
  it("lays out a picture message as the window reads it", () => {
    const { buffer, pixels } = pictureMessage({ x: 10.4, y: -2, w: 960, h: 540 }, 4, 2, 1234.5);
    const v = new DataView(buffer);
    expect(String.fromCharCode(...new Uint8Array(buffer, 0, 4))).toBe("RKMP");
    expect([1, 10, -2, 960, 540, 4, 2]).toEqual([4, 8, 12, 16, 20, 24, 28].map((at) => (at >= 8 && at <= 20 ? v.getInt32(at, true) : v.getUint32(at, true))));
    expect(v.getFloat64(32, true)).toBe(1234.5);
    expect(buffer.byteLength).toBe(HEADER_BYTES + 4 * 2 * 1.5);
    expect(pixels.byteOffset).toBe(HEADER_BYTES);
  });

  it("sends only on an open socket that is not backed up, reconnects after a pause, and hides what it showed", () => {
    let now = 0;
    const sockets: FakeSocket[] = [];
    const host = new HostMonitor("ws://x/ws", () => (sockets.push(new FakeSocket()), sockets.at(-1)!) as never, () => now);
    expect(host.canSend()).toBe(false); // connecting
    sockets[0]!.readyState = 1;
    expect(host.canSend()).toBe(true);
    sockets[0]!.bufferedAmount = 64 << 20;
    expect(host.canSend()).toBe(false);
    sockets[0]!.bufferedAmount = 0;
    host.hide(); // nothing shown yet: nothing sent
    host.send(pictureMessage({ x: 0, y: 0, w: 1, h: 1 }, 1, 1, 0).buffer);
    expect(host.shown).toBe(true);

    // The window's side went away: a new socket, but not more than once a second.
    sockets[0]!.readyState = 3;
    host.hide();
    expect(host.shown).toBe(true);
    expect(sockets).toHaveLength(1);
    now = 1500;
    host.hide();
    expect(sockets).toHaveLength(2);
    sockets[1]!.readyState = 1;
    host.hide();
    expect(host.shown).toBe(false);
    expect(sockets[1]!.sent.map(kindOf)).toEqual([0]);
    expect(sockets[0]!.sent.map(kindOf)).toEqual([1]);
  });
});

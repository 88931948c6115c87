// The page's audio output: plays the blocks of interleaved stereo samples
// the page sends, in order, and asks for one more each time a block has
// been played, so that as many blocks are always under way as the page first
// sent. Silence while none has arrived.
class RavoltaOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.blocks = [];
    this.offset = 0;
    this.port.onmessage = (e) => this.blocks.push(e.data);
  }

  process(inputs, outputs) {
    const left = outputs[0][0];
    const right = outputs[0][1] || left;
    for (let i = 0; i < left.length; i++) {
      const block = this.blocks[0];
      if (!block) {
        left[i] = right[i] = 0;
        continue;
      }
      left[i] = block[2 * this.offset];
      right[i] = block[2 * this.offset + 1];
      if (2 * ++this.offset >= block.length) {
        this.blocks.shift();
        this.offset = 0;
        this.port.postMessage(0);
      }
    }
    return true;
  }
}
registerProcessor('ravolta-output', RavoltaOutput);

// The web game's side of a board (web/board_web.cpp calls these): the page's
// fetch to the board that serves the page, and the laps to submit, kept in
// the page's storage until the board has answered them, signed with the
// player's Ed25519 key (WebCrypto; made at first use, kept by the page,
// never shown), sent as the desktop game sends them (multipart/form-data:
// the JSON part and the run) and sent again later when the board cannot be
// reached.
mergeInto(LibraryManager.library, {
  // The board's state, made once on first use (a library's objects are
  // copied into the page as text, which only functions survive whole).
  $RavoltaBoard: function () {
    if (Module['ravoltaBoard']) return Module['ravoltaBoard'];
    const board = {
      present: false,
      fetches: null,
      nextFetch: 1,
      news: [],
      sending: false,
      QUEUE: 'ravolta-board-queue',
      KEY: 'ravolta-board-key',
      retryMs: 2000,
      queue() {
        try { return JSON.parse(localStorage.getItem(this.QUEUE) || '[]'); } catch (e) { return []; }
      },
      keep(queue) { localStorage.setItem(this.QUEUE, JSON.stringify(queue)); },
      base64(bytes) {
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(text);
      },
      bytes(base64) { return Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)); },
      hex(buffer) { return [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, '0')).join(''); },
      async key() {
        const kept = localStorage.getItem(this.KEY);
        if (kept) {
          const k = JSON.parse(kept);
          const secret = await crypto.subtle.importKey('pkcs8', this.bytes(k.secret), { name: 'Ed25519' }, false, ['sign']);
          return { secret, public: k.public };
        }
        const pair = await crypto.subtle.generateKey({ name: 'Ed25519' }, true, ['sign', 'verify']);
        const secret = this.base64(new Uint8Array(await crypto.subtle.exportKey('pkcs8', pair.privateKey)));
        const pub = this.base64(new Uint8Array(await crypto.subtle.exportKey('raw', pair.publicKey)));
        localStorage.setItem(this.KEY, JSON.stringify({ secret, public: pub }));
        return { secret: pair.privateKey, public: pub };
      },
      // The news line of an answer, as the desktop game words it.
      ordinal(n) {
        const tens = n % 100, ones = n % 10;
        return n + (tens >= 11 && tens <= 13 ? 'th' : ones === 1 ? 'st' : ones === 2 ? 'nd' : ones === 3 ? 'rd' : 'th');
      },
      lapTime(frames) {
        const h = Math.round(frames * 4);
        return Math.floor(h / 6000) + ':' + String(Math.floor(h / 100) % 60).padStart(2, '0') + '.' + String(h % 100).padStart(2, '0');
      },
      newsOf(status, answer) {
        if (status !== 201) return 'Board: lap refused: ' + (answer.message || 'HTTP ' + status);
        let line = 'Board: lap ' + this.lapTime(answer.frames) + ' sent';
        if (answer.rank > 0) line += ', ' + this.ordinal(answer.rank) + ' of ' + answer.of;
        if (answer.medal) line += ', ' + answer.medal;
        if (answer.timed === false) line += ' (not timed by the server)';
        return line;
      },
      // Sends the queue's oldest lap; kept for later when the board cannot take it now.
      async send() {
        if (this.sending) return;
        this.sending = true;
        try {
          for (let queue = this.queue(); queue.length > 0; queue = this.queue()) {
            const lap = queue[0];
            const key = await this.key();
            const run = this.bytes(lap.run);
            const digest = this.hex(await crypto.subtle.digest('SHA-256', run));
            const message = 'ravolta board submission 1\n' + lap.name + '\n' + (lap.ticket || '-') + '\n' + lap.claimText +
              '\n' + digest + '\n';
            const signature = await crypto.subtle.sign('Ed25519', key.secret, new TextEncoder().encode(message));
            const submission = { name: lap.name, key: key.public, ticket: lap.ticket || null, claim: JSON.parse(lap.claim),
                                 signature: this.base64(new Uint8Array(signature)) };
            const form = new FormData();
            form.append('submission', new Blob([JSON.stringify(submission)], { type: 'application/json' }));
            form.append('run', new Blob([run], { type: 'application/octet-stream' }), 'run.ravrec');
            let status = 0, answer = {};
            try {
              const reply = await fetch('/v1/submissions', { method: 'POST', body: form });
              status = reply.status;
              answer = await reply.json().catch(() => ({}));
            } catch (e) { status = 0; }
            if (status === 0 || status >= 500 || status === 429) {
              setTimeout(() => this.send(), this.retryMs);
              this.retryMs = Math.min(120000, this.retryMs * 2);
              return;
            }
            this.retryMs = 2000;
            this.keep(this.queue().slice(1));
            this.news.push(this.newsOf(status, answer));
          }
        } catch (e) {
          this.news.push('Board: the lap cannot be signed here: ' + e.message);
        } finally {
          this.sending = false;
        }
      },
  
    };
    board.fetches = new Map();
    Module['ravoltaBoard'] = board;
    return board;
  },

  rw_board_start__deps: ['$RavoltaBoard'],
  rw_board_start: function () {
    fetch('/v1/info').then((r) => r.json()).then((info) => {
      RavoltaBoard().present = info.service === 'ravolta-board';
      if (RavoltaBoard().present) RavoltaBoard().send();
    }).catch(() => {});
    return 1;
  },
  rw_board_present__deps: ['$RavoltaBoard'],
  rw_board_present: function () { return RavoltaBoard().present ? 1 : 0; },
  rw_board_fetch__deps: ['$RavoltaBoard'],
  rw_board_fetch: function (path, body) {
    const id = RavoltaBoard().nextFetch++;
    const entry = { status: -1, bytes: new Uint8Array(0) };
    RavoltaBoard().fetches.set(id, entry);
    const options = body ? { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: UTF8ToString(body) } : {};
    fetch(UTF8ToString(path), options)
      .then(async (reply) => { entry.bytes = new Uint8Array(await reply.arrayBuffer()); entry.status = reply.status; })
      .catch(() => { entry.status = 0; });
    return id;
  },
  rw_board_status__deps: ['$RavoltaBoard'],
  rw_board_status: function (id) {
    const entry = RavoltaBoard().fetches.get(id);
    return entry ? entry.status : 0;
  },
  rw_board_body_size__deps: ['$RavoltaBoard'],
  rw_board_body_size: function (id) {
    const entry = RavoltaBoard().fetches.get(id);
    return entry ? entry.bytes.length : 0;
  },
  rw_board_body__deps: ['$RavoltaBoard'],
  rw_board_body: function (id, out) {
    const entry = RavoltaBoard().fetches.get(id);
    if (entry) HEAPU8.set(entry.bytes, out);
    RavoltaBoard().fetches.delete(id);
  },
  rw_board_submit__deps: ['$RavoltaBoard'],
  rw_board_submit: function (name, ticket, claimText, claim, run, size) {
    const queue = RavoltaBoard().queue();
    queue.push({ name: UTF8ToString(name), ticket: UTF8ToString(ticket), claimText: UTF8ToString(claimText),
                 claim: UTF8ToString(claim), run: RavoltaBoard().base64(HEAPU8.subarray(run, run + size)) });
    RavoltaBoard().keep(queue);
    RavoltaBoard().send();
  },
  rw_board_news__deps: ['$RavoltaBoard'],
  rw_board_news: function (out, capacity) {
    const line = RavoltaBoard().news.shift();
    if (line === undefined) return 0;
    return stringToUTF8(line, out, capacity);
  },
  rw_board_queued__deps: ['$RavoltaBoard'],
  rw_board_queued: function () { return RavoltaBoard().queue().length; },
});

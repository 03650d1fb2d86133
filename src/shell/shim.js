// window.__PVQ__: the page's way into the program. Injected at document start into the top frame
// of the program's own pages; the window's label and token are filled in per window.
(() => {
  'use strict';
  if (window.__PVQ__) return;
  const LABEL = __PVQ_LABEL__;
  const TOKEN = __PVQ_TOKEN__;
  const MEDIA_BASE = __PVQ_MEDIA_BASE__;
  const MAX_CALL_BYTES = __PVQ_MAX_CALL_BYTES__;
  const ASSET_PREFIX = 'asset://localhost/';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.pvq;
  if (!channel) return;
  // Taken now, before any page script can replace them.
  const post = channel.postMessage.bind(channel);
  const fetchFn = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const encoder = new TextEncoder();
  const encodeComponent = encodeURIComponent;
  const randomWords = crypto.getRandomValues.bind(crypto);

  const errorText = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));

  const isByte = (x) => typeof x === 'number' && x >= 0 && x <= 255 && Math.floor(x) === x;
  // A byte argument: an ArrayBuffer, typed array or DataView, or (`numbers`) a list of plain byte
  // numbers, which is what the wrappers build for `fileData`. Anything else, a list with a non-byte
  // element included, goes as text, so the command's own decoding still answers it.
  const bytesOf = (v, numbers) => {
    if (v instanceof ArrayBuffer) return new Uint8Array(v);
    if (isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
    if (!numbers || !Array.isArray(v)) return null;
    const out = new Uint8Array(v.length);
    for (let i = 0; i < v.length; i++) {
      if (!isByte(v[i])) return null;
      out[i] = v[i];
    }
    return out;
  };
  // One key as a token of a JSON pointer.
  const pointerToken = (key) => String(key).replace(/~/g, '~0').replace(/\//g, '~1');

  // The arguments as JSON text. Every byte argument, at any depth, is collected into `bytes` as
  // [JSON pointer, view] and left as null in the text; without a list it is written as its
  // numbers.
  const argsText = (args, bytes) => {
    if (args === undefined || args === null) return '{}';
    if (typeof args !== 'object' || Array.isArray(args) || bytesOf(args, false)) return stringify(args);
    const pointers = new Map(); // each object or list met -> its pointer
    return stringify(args, function (key, value) {
      const base = pointers.get(this);
      const at = base === undefined ? '' : base + '/' + pointerToken(key);
      const view = at === '' ? null : bytesOf(value, at === '/fileData');
      if (view) {
        if (!bytes) return Array.from(view);
        bytes.push([at, view]);
        return null;
      }
      if (value !== null && typeof value === 'object') pointers.set(value, at);
      return value;
    });
  };

  // "1" + JSON text or "0" + error text, from either route.
  const decodeReply = (reply) => {
    if (typeof reply !== 'string' || reply.length === 0) throw 'invalid reply from the program';
    if (reply[0] === '1') return parse(reply.slice(1));
    throw reply.slice(1);
  };

  // Byte arguments travel as binary bodies on the page-file route (never as numbers through the
  // message channel), each placed by its JSON pointer; the other arguments ride in a header.
  // Small ones go with the call as one body. Larger ones go in bounded pieces beside the call, each
  // a view of the page's own arrays: the program stores every piece as it arrives, so no side ever
  // holds the whole again. The page names the call's spool itself and every request carries that
  // name and the layout, so the call and the first pieces leave at once: each round trip waits for
  // this thread, which a busy page holds for a frame at a time. Over the cap only the call goes, and
  // the program refuses it before a byte is sent.
  const PIECE = 8 << 20;
  // Up to one piece goes as one body, as a file write does (the program holds it about three times
  // over while reading it). Up to LANES pieces leave at once with their call, so no round trip
  // waits for another below that size either.
  const ONE_BODY = PIECE;
  const LANES = 3;
  // `quiet`: a piece, whose answer is empty unless refused (reading it would wait for another turn).
  const bytesRequest = async (op, headers, body, quiet) => {
    let res;
    try {
      res = await fetchFn('/__pvq__/fs/' + op, {
        method: 'POST',
        headers: Object.assign({ 'X-PVQ-Token': TOKEN }, headers),
        body,
        cache: 'no-store',
      });
    } catch (e) {
      throw errorText(e);
    }
    if (quiet && res.ok) return '';
    const reply = await res.text();
    if (!res.ok) throw reply;
    return reply;
  };
  // A name for a call's spool no other call of this window uses: 64 random bits in hex.
  const spoolName = () => {
    const [a, b] = randomWords(new Uint32Array(2));
    return (a || 1).toString(16) + b.toString(16).padStart(8, '0');
  };
  const callWithBytes = async (cmd, text, bytes) => {
    const layout = bytes.map(([k, v]) => encodeComponent(k) + '=' + v.byteLength).join(';');
    const total = bytes.reduce((n, [, v]) => n + v.byteLength, 0);
    const callHeaders = { 'X-PVQ-Command': encodeComponent(cmd), 'X-PVQ-Args': encodeComponent(text), 'X-PVQ-Bytes': layout };
    // Refused by its layout alone.
    if (total > MAX_CALL_BYTES) return decodeReply(await bytesRequest('invoke', callHeaders));
    if (total <= ONE_BODY) {
      // Several arrays go as one joined copy: a Blob body makes WebKit's web process fail on this route.
      let body = bytes.length === 1 ? bytes[0][1] : null;
      if (!body) {
        body = new Uint8Array(total);
        let at = 0;
        for (const [, v] of bytes) {
          body.set(v, at);
          at += v.byteLength;
        }
      }
      return decodeReply(await bytesRequest('invoke', callHeaders, body));
    }
    const spool = { 'X-PVQ-Handle': spoolName(), 'X-PVQ-Bytes': layout };
    // A refused piece refuses the call with its reason; a call refused first stops the pieces.
    let refused = false;
    let callRefusal = null;
    const answer = bytesRequest('invoke', Object.assign({}, callHeaders, spool));
    answer.catch((e) => {
      refused = true;
      callRefusal = e;
    });
    // Every piece with its offset in the bytes of all arguments; a few under way at once, so the
    // time of each request's round trip is not paid one after the other.
    const pieces = [];
    let offset = 0;
    for (const [, v] of bytes) {
      for (let at = 0; at < v.byteLength; at += PIECE) {
        const n = Math.min(PIECE, v.byteLength - at);
        pieces.push([offset + at, v, at, n]);
      }
      offset += v.byteLength;
    }
    let next = 0;
    const sender = async () => {
      while (next < pieces.length && !refused) {
        const [where, v, at, n] = pieces[next++];
        const headers = Object.assign({ 'X-PVQ-Offset': String(where) }, spool);
        await bytesRequest('invoke-append', headers, new Uint8Array(v.buffer, v.byteOffset + at, n), true).catch((e) => {
          refused = true; // the call is over: the other lanes send no more
          throw e;
        });
      }
    };
    try {
      await Promise.all(Array.from({ length: LANES }, sender));
    } catch (e) {
      throw callRefusal === null ? e : callRefusal;
    }
    return decodeReply(await answer);
  };

  const call = (cmd, args) => {
    cmd = String(cmd);
    const bytes = cmd.startsWith('plugin:') ? null : [];
    let text;
    try {
      text = argsText(args, bytes);
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    if (bytes && bytes.length > 0) return callWithBytes(cmd, text, bytes);
    return post({ t: TOKEN, c: cmd, a: text }).then(decodeReply, (e) => {
      throw errorText(e);
    });
  };

  const fsCall = async (op, headers, body) => {
    const res = await fetchFn('/__pvq__/fs/' + op, {
      method: 'POST',
      headers: Object.assign({ 'X-PVQ-Token': TOKEN }, headers),
      body,
      cache: 'no-store',
    });
    if (!res.ok) throw await res.text();
    return res;
  };
  const pathHeader = (path) => ({ 'X-PVQ-Path': encodeURIComponent(String(path)) });
  const fileBytes = (data) => {
    if (typeof data === 'string') return encoder.encode(data);
    const view = bytesOf(data, false);
    if (view) return view;
    throw 'data must be a string, an ArrayBuffer or a typed array';
  };

  // WebKitGTK's media engine plays no custom scheme: an asset URL given to an audio, video or
  // source element goes to the program's loopback media port instead (same file, same scope).
  const toMedia = (v) => {
    const s = String(v);
    return MEDIA_BASE && s.startsWith(ASSET_PREFIX) ? MEDIA_BASE + s.slice(ASSET_PREFIX.length - 1) : v;
  };
  for (const proto of [HTMLMediaElement.prototype, HTMLSourceElement.prototype]) {
    const desc = Object.getOwnPropertyDescriptor(proto, 'src');
    if (!desc || !desc.set) continue;
    Object.defineProperty(proto, 'src', {
      configurable: true,
      enumerable: desc.enumerable,
      get: desc.get,
      set(v) {
        desc.set.call(this, toMedia(v));
      },
    });
  }
  const setAttribute = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {
    const media = this instanceof HTMLMediaElement || this instanceof HTMLSourceElement;
    return setAttribute.call(this, name, media && String(name).toLowerCase() === 'src' ? toMedia(value) : value);
  };

  const listeners = new Map();

  const deliver = (e) => {
    const set = listeners.get(e.event);
    if (!set) return;
    for (const h of Array.from(set)) {
      try {
        h(e);
      } catch (err) {
        console.error(err);
      }
    }
  };

  const unlisten = (event, handler) => {
    const set = listeners.get(event);
    if (!set || !set.delete(handler)) return;
    if (set.size === 0) listeners.delete(event);
    call('plugin:event|unlisten', { event }).catch(() => {});
  };

  const api = {
    invoke: (cmd, args) => call(cmd, args),
    listen: async (event, handler) => {
      event = String(event);
      if (typeof handler !== 'function') throw 'handler must be a function';
      await call('plugin:event|listen', { event });
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => unlisten(event, handler);
    },
    unlisten,
    emit: (event, payload) => call('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload }),
    emitTo: (label, event, payload) =>
      call('plugin:event|emit_to', { target: String(label), event: String(event), payload: payload === undefined ? null : payload }),
    dialog: Object.freeze({
      open: (options) => call('plugin:dialog|open', options || {}),
      save: (options) => call('plugin:dialog|save', options || {}),
    }),
    fs: Object.freeze({
      readFile: async (path) => new Uint8Array(await (await fsCall('read', pathHeader(path))).arrayBuffer()),
      // { createNew: true } fails with "file exists: <path>" instead of replacing a file.
      writeFile: async (path, data, options) => {
        const headers = pathHeader(path);
        if (options && options.createNew) headers['X-PVQ-Create-New'] = '1';
        await fsCall('write', headers, fileBytes(data));
      },
      // Never replaces an existing target.
      rename: async (from, to) => {
        await fsCall('rename', Object.assign(pathHeader(from), { 'X-PVQ-To': encodeURIComponent(String(to)) }));
      },
      open: async (path) => Number(await (await fsCall('open', pathHeader(path))).text()),
      write: async (handle, chunk) => {
        await fsCall('append', { 'X-PVQ-Handle': String(handle) }, fileBytes(chunk));
      },
      close: async (handle) => {
        await fsCall('close', { 'X-PVQ-Handle': String(handle) });
      },
    }),
    path: Object.freeze({
      appDataDir: () => call('plugin:path|app_data_dir', {}),
    }),
    window: Object.freeze({
      label: LABEL,
      create: (label, options) => call('plugin:window|create', { label: String(label), options: options || {} }),
      getByLabel: (label) => call('plugin:window|get_by_label', { label: String(label) }),
      show: (label) => call('plugin:window|show', { label: String(label) }),
      setFocus: (label) => call('plugin:window|set_focus', { label: String(label) }),
    }),
    // Each path segment percent-encoded; the protocol decodes them one by one.
    convertFileSrc: (path) => {
      const segments = String(path).split('/');
      if (segments[0] === '') segments.shift();
      return 'asset://localhost/' + segments.map(encodeURIComponent).join('/');
    },
  };
  Object.defineProperty(api, '__deliver', { value: deliver });
  Object.defineProperty(window, '__PVQ__', { value: Object.freeze(api), enumerable: false, configurable: false, writable: false });
})();

// Each contender in a page of its own, chosen by the query: "?bare" for the engine alone, else ours.
const contender = new URLSearchParams(location.search).has('bare') ? import('./bare') : import('./ours')
;(window as unknown as { benchReady: Promise<void> }).benchReady = contender.then((m) => m.ready)

// The page's Web Worker: the library (classificatore.js and .wasm, with WebAssembly SIMD where
// the browser has it, scalar elsewhere) and everything that takes time, so that the page never
// freezes. It answers the page's messages (pagina.js, lavagna.js) one at a time; training runs in
// pieces of an epoch, between which the page's messages (pause, a drawing) are answered.
"use strict";

// A module whose one function uses SIMD (i32.const 0, i8x16.splat, i8x16.popcnt): valid only
// where the browser has WebAssembly SIMD.
const MODULO_SIMD = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8,
  0, 65, 0, 253, 15, 253, 98, 11]);
// lavoratore.js?scalare takes the scalar build wherever (the checks compare both).
const simd = WebAssembly.validate(MODULO_SIMD) && !self.location.search.includes("scalare");
const CARTELLA = simd ? "simd/" : "scalare/";
importScripts(CARTELLA + "classificatore.js");

// The last 1,000 samples of the set are never trained on: the held-out part.
const TENUTI_DA_PARTE = 1000;

let m = null;          // the module
let numero = 0;        // samples loaded
let addestramento = null;  // what the training is at: settings, epoch, position, counts
let inCorsa = false;   // a piece is scheduled
let iniziali = null;   // layer 0's weights when the network was made or loaded
let cambiamento = false;  // the tiles show the change since then, not the weights

function errore(testo) {
  postMessage({ tipo: "errore", messaggio: testo });
}

function ultimoErrore() {
  return m.UTF8ToString(m._pg_errore());
}

// Copies bytes into the module's memory for the duration of fa(indirizzo).
function conBytes(byte, fa) {
  const p = m._malloc(Math.max(byte.length, 1));
  if (!p) throw new Error("memoria esaurita");
  try {
    m.HEAPU8.set(byte, p);
    return fa(p);
  } finally {
    m._free(p);
  }
}

function forma() {
  const larghezze = [];
  for (let l = 0; l < m._pg_strati(); ++l) larghezze.push(m._pg_larghezza(l));
  return larghezze;
}

function crea(larghezze, seme) {
  const byte = new Uint8Array(new Int32Array(larghezze).buffer);
  const esito = conBytes(byte, (p) => m._pg_crea(p, larghezze.length, seme >>> 0));
  if (esito < 0) throw new Error(ultimoErrore());
}

// gzip or not, by its first two bytes.
async function decomprimi(byte) {
  if (byte[0] !== 0x1f || byte[1] !== 0x8b) return byte;
  const flusso = new Blob([byte]).stream().pipeThrough(new DecompressionStream("gzip"));
  return new Uint8Array(await new Response(flusso).arrayBuffer());
}

// The first of the names that the server has.
async function scarica(nomi) {
  for (const nome of nomi) {
    const risposta = await fetch("mnist/" + nome);
    if (risposta.ok) return { nome, byte: await decomprimi(new Uint8Array(await risposta.arrayBuffer())) };
  }
  throw new Error("Manca il file mnist/" + nomi[0] + " (scripts/pagina lo mette accanto alla pagina)");
}

async function caricaMnist() {
  const immagini = await scarica(["t10k-images-idx3-ubyte.gz", "t10k-images.idx3-ubyte", "t10k-images-idx3-ubyte"]);
  const label = await scarica(["t10k-labels-idx1-ubyte.gz", "t10k-labels.idx1-ubyte", "t10k-labels-idx1-ubyte"]);
  m.FS.writeFile("/mnist/" + immagini.nome, immagini.byte);
  m.FS.writeFile("/mnist/" + label.nome, label.byte);
  const letti = m.ccall("pg_carica_mnist", "number", ["string", "string"],
    ["/mnist/" + immagini.nome, "/mnist/" + label.nome]);
  m.FS.unlink("/mnist/" + immagini.nome);
  m.FS.unlink("/mnist/" + label.nome);
  if (letti < 0) throw new Error(ultimoErrore());
  if (letti <= TENUTI_DA_PARTE) throw new Error("Troppo pochi campioni in MNIST: " + letti);
  numero = letti;
}

function disegno(messaggio) {
  const cifra = new Uint8Array(784);
  const p = m._malloc(784);
  try {
    const esito = conBytes(messaggio.grigi, (g) => m._pg_cifra(g, messaggio.larghezza, messaggio.altezza, p));
    if (esito < 0) return postMessage({ tipo: "risposta", vuota: true, messaggio: ultimoErrore() });
    cifra.set(m.HEAPU8.subarray(p, p + 784));
    const classe = m._pg_classifica(p);
    if (classe < 0) return errore(ultimoErrore());
    const uscite = [];
    for (let k = 0; k < forma().at(-1); ++k) uscite.push(m._pg_uscita(k));
    postMessage({ tipo: "risposta", cifra, classe, uscite, grigi: messaggio.grigi });
  } finally {
    m._free(p);
  }
}

// What the network is and where it comes from (a file's name, or nothing: the settings). Layer
// 0's weights as they are now are kept, so that the tiles can show what training changed.
function descriviRete(origine) {
  iniziali = primoStrato();
  postMessage({ tipo: "rete", larghezze: forma(), campioni: numero, tenuti: TENUTI_DA_PARTE, simd, origine });
}

// Layer 0's weights, 784 a perceptron, for up to 256 perceptrons.
function primoStrato() {
  const tessere = Math.min(m._pg_larghezza(0), 256);
  const pesi = new Float32Array(tessere * 784);
  const p = m._malloc(784 * 8);
  try {
    for (let k = 0; k < tessere; ++k) {
      if (m._pg_pesi_primo_strato(k, p) < 0) break;
      pesi.set(m.HEAPF64.subarray(p / 8, p / 8 + 784), k * 784);
    }
  } finally {
    m._free(p);
  }
  return pesi;
}

// The held-out samples the network gets wrong (up to `quanti`), and layer 0's weights, a 28x28
// tile per perceptron (up to 256 of them).
function galleria(quanti) {
  const da = numero - TENUTI_DA_PARTE;
  const corrette = numero ? m._pg_valuta(da, TENUTI_DA_PARTE) : 0;  // before MNIST, the tiles alone
  if (corrette < 0) return errore(ultimoErrore());
  const sbagliati = [];
  for (let i = 0; numero && i < TENUTI_DA_PARTE && sbagliati.length < quanti; ++i) {
    const risposta = m._pg_previsione(i), label = m._pg_label(da + i);
    if (risposta === label) continue;
    const p = m._pg_pixel(da + i);
    sbagliati.push({ pixel: m.HEAPU8.slice(p, p + 784), label, risposta });
  }
  const pesi = primoStrato();
  const tessere = pesi.length / 784;
  if (cambiamento && iniziali && iniziali.length === pesi.length)
    for (let i = 0; i < pesi.length; ++i) pesi[i] -= iniziali[i];
  postMessage({ tipo: "galleria", sbagliati, tessere, pesi, tenute: corrette, cambiamento }, [pesi.buffer]);
}

// One piece of the training, then the next one is scheduled: between them the page's messages
// are answered. A piece never crosses the end of an epoch.
function pezzo() {
  inCorsa = false;
  const a = addestramento;
  if (!a || a.inPausa || a.finito) return;
  const quanti = Math.min(a.blocco, a.campioni - a.posizione);
  const inizio = performance.now();
  const corrette = m._pg_addestra(a.posizione, quanti, a.tasso);
  const durata = performance.now() - inizio;
  if (corrette < 0) {
    a.inPausa = true;
    return errore(ultimoErrore());
  }
  a.posizione += quanti;
  a.corretteEpoca += corrette;
  a.secondi += durata / 1000;
  a.visti += quanti;
  const tenute = m._pg_valuta(numero - TENUTI_DA_PARTE, TENUTI_DA_PARTE);
  const fineEpoca = a.posizione === a.campioni;
  // Pieces of about a tenth of a second: the page answers within that, and the curve moves.
  if (durata < 100) a.blocco = Math.min(2 * a.blocco, Math.max(16, Math.ceil(a.campioni / 20)));
  else if (durata > 400) a.blocco = Math.max(Math.floor(a.blocco / 2), 16);
  const stato = {
    tipo: "progresso", epoca: a.epoca, posizione: a.posizione, campioni: a.campioni, inizioEpoca: a.posizione === quanti,
    corretteEpoca: a.corretteEpoca, tenute, tenuti: TENUTI_DA_PARTE, fineEpoca,
    alSecondo: quanti / (durata / 1000), visti: a.visti,
  };
  if (fineEpoca) {
    // As the program: its accuracy line, and it stops after a perfect epoch.
    stato.riga = "Risposte corrette: " + Math.floor(a.corretteEpoca * 100 / a.campioni) + "%";
    if (a.corretteEpoca === a.campioni || a.epoca + 1 >= a.epoche) a.finito = true;
    a.epoca += 1;
    a.posizione = 0;
    a.corretteEpoca = 0;
  }
  stato.finito = a.finito;
  postMessage(stato);
  if (fineEpoca || performance.now() - a.ultimaGalleria > 2000) {
    a.ultimaGalleria = performance.now();
    galleria(40);
  }
  prossimo();
}

function prossimo() {
  if (inCorsa || !addestramento || addestramento.inPausa || addestramento.finito) return;
  inCorsa = true;
  setTimeout(pezzo, 0);
}

function avvia(messaggio) {
  crea(messaggio.larghezze, messaggio.seme);
  addestramento = {
    tasso: messaggio.tasso, campioni: Math.min(messaggio.campioni, numero - TENUTI_DA_PARTE),
    epoche: messaggio.epoche || 50, blocco: 64,
    epoca: 0, posizione: 0, corretteEpoca: 0, visti: 0, secondi: 0,
    inPausa: false, finito: false, ultimaGalleria: 0,
  };
  descriviRete();
  prossimo();
}

function esadecimale(buffer) {
  return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, "0")).join("");
}

function salvaBytes() {
  if (m._pg_salva === undefined) throw new Error("libreria non caricata");
  const esito = m.ccall("pg_salva", "number", ["string"], ["/rete_pesi.bin"]);
  if (esito < 0) throw new Error(ultimoErrore());
  const byte = m.FS.readFile("/rete_pesi.bin");
  m.FS.unlink("/rete_pesi.bin");
  return byte;
}

// The test mode: the program's network from the seed, trained on the first `campioni` samples
// (any of them: nothing is held out here) for `epoche` epochs, stopping after a perfect one, in
// pieces of an odd size, then the SHA-256 of its weight file.
async function prova(messaggio) {
  crea(messaggio.larghezze, messaggio.seme);
  const campioni = Math.min(messaggio.campioni, numero);
  const righe = [];
  const inizio = performance.now();
  for (let epoca = 0; epoca < messaggio.epoche; ++epoca) {
    let corrette = 0;
    for (let posizione = 0; posizione < campioni; posizione += 333) {
      const giuste = m._pg_addestra(posizione, Math.min(333, campioni - posizione), messaggio.tasso);
      if (giuste < 0) throw new Error(ultimoErrore());
      corrette += giuste;
    }
    righe.push("Risposte corrette: " + Math.floor(corrette * 100 / campioni) + "%");
    if (corrette === campioni) break;
  }
  const secondi = (performance.now() - inizio) / 1000;
  const byte = salvaBytes();
  const impronta = esadecimale(await crypto.subtle.digest("SHA-256", byte));
  postMessage({ tipo: "impronta", impronta, righe, secondi, larghezze: forma(), simd });
}

async function gestisci(messaggio) {
  switch (messaggio.tipo) {
    case "crea":
      addestramento = null;
      crea(messaggio.larghezze, messaggio.seme);
      descriviRete();
      return galleria(40);
    case "disegno":
      return disegno(messaggio);
    case "avvia":
      return avvia(messaggio);
    case "pausa":
      if (addestramento) addestramento.inPausa = true;
      return;
    case "continua":
      if (addestramento && !addestramento.finito) {
        addestramento.inPausa = false;
        prossimo();
      }
      return;
    case "salva": {
      const byte = salvaBytes();
      return postMessage({ tipo: "file", byte, silenzioso: !!messaggio.silenzioso }, [byte.buffer]);
    }
    case "carica": {
      // Under its own name, which the library's message then gives.
      const nome = String(messaggio.nome).replace(/[\/\0]/g, "_") || "rete_pesi.bin";
      m.FS.writeFile(nome, new Uint8Array(messaggio.byte));
      const esito = m.ccall("pg_carica_pesi", "number", ["string"], [nome]);
      m.FS.unlink(nome);
      if (esito < 0) throw new Error(ultimoErrore() + ". La rete della pagina resta quella di prima.");
      addestramento = null;
      descriviRete(messaggio.nome);
      postMessage({ tipo: "caricata", nome: messaggio.nome });
      return galleria(40);
    }
    case "tessere":
      cambiamento = messaggio.cambiamento;
      return galleria(40);
    case "previsioni": {
      // The answers to the first `quanti` samples, for the checks; a failure is their answer.
      if (m._pg_valuta(0, messaggio.quanti) < 0) return postMessage({ tipo: "previsioni", errore: ultimoErrore() });
      const risposte = [];
      for (let i = 0; i < messaggio.quanti; ++i) risposte.push(m._pg_previsione(i));
      return postMessage({ tipo: "previsioni", risposte });
    }
    case "prova":
      return prova(messaggio);
  }
}

// Messages wait in order until the library is loaded.
let coda = Promise.resolve();
onmessage = (evento) => {
  coda = coda.then(() => gestisci(evento.data)).catch((e) => errore(e.message || String(e)));
};

coda = coda.then(async () => {
  m = await CaricaClassificatore({ locateFile: (nome) => CARTELLA + nome });
  m.FS.mkdir("/mnist");
  postMessage({ tipo: "pronto", simd });
  // The pad answers while MNIST arrives: its messages don't wait for it.
  caricaMnist().then(
    () => postMessage({ tipo: "mnist", campioni: numero, tenuti: TENUTI_DA_PARTE }),
    (e) => postMessage({ tipo: "mnist", campioni: 0, messaggio: e.message || String(e) }));
}).catch((e) => postMessage({ tipo: "guasto", messaggio: "La libreria non si carica: " + (e.message || e) }));

// A scripted account API server for the launcher's tests: a real Connect server on 127.0.0.1 with
// an ephemeral port. It prints {"port": N} as its first line, then reads one JSON command per line
// on standard input and answers each with one JSON line:
//   {"op":"script","method":"GetMe","answers":[...]}  answers for the next calls, in order;
//                                                     with "repeat": true the last one stays
//   {"op":"requests"}                                  the calls received so far
//   {"op":"reset"}                                     forget scripts and calls, drop held sockets
// An answer is one of
//   {"message": {...}}                  the method's response message in protobuf JSON form
//   {"error": {"code": "...", "message": "..."}}        a Connect error
//   {"raw": {"status": N, "body_base64": "...", "headers": {...}}}   bytes as they are
//   {"close": true}                     the connection is cut without an answer
//   {"silence": true}                   no answer at all; the connection is held open
// each optionally with "delay_ms". A call without a scripted answer gets a Connect error
// "internal" with the message "unscripted".
import http from "node:http";
import readline from "node:readline";
import { ConnectError, Code } from "@connectrpc/connect";
import { connectNodeAdapter } from "@connectrpc/connect-node";
import { fromJson, toJson } from "@bufbuild/protobuf";
import * as pb from "./gen/account_pb.js";

const SERVICE_PATH = /^\/tarnwick\.api\.v1\.AccountService\/([A-Za-z]+)$/;

let scripts = new Map();
let repeating = new Set();
let records = [];
const heldSockets = new Set();

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function codeOf(wireName) {
  const camel = wireName.replace(/(^|_)([a-z])/g, (_, __, c) => c.toUpperCase());
  const code = Code[camel];
  if (code === undefined) throw new Error(`unknown code ${wireName}`);
  return code;
}

function nextAnswer(method) {
  const queue = scripts.get(method);
  if (!queue || !queue.length) return undefined;
  return queue.length === 1 && repeating.has(method) ? queue[0] : queue.shift();
}

function peekAnswer(method) {
  const queue = scripts.get(method);
  return queue && queue.length ? queue[0] : undefined;
}

function recordOf(context) {
  const index = Number(context.requestHeader.get("x-peer-record"));
  return records[index];
}

function typedMethod(method, inputSchema, outputSchema) {
  return async (request, context) => {
    const record = recordOf(context);
    if (record) record.request = toJson(inputSchema, request);
    const answer = nextAnswer(method);
    if (!answer) throw new ConnectError("unscripted", Code.Internal);
    if (answer.delay_ms) await sleep(answer.delay_ms);
    if (answer.error) throw new ConnectError(answer.error.message ?? "", codeOf(answer.error.code));
    return fromJson(outputSchema, answer.message ?? {});
  };
}

const connectHandler = connectNodeAdapter({
  routes(router) {
    router.service(pb.AccountService, {
      getMe: typedMethod("GetMe", pb.EmptyRequestSchema, pb.GetMeResponseSchema),
      getJoinTicket: typedMethod("GetJoinTicket", pb.EmptyRequestSchema, pb.GetJoinTicketResponseSchema),
      signOut: typedMethod("SignOut", pb.EmptyRequestSchema, pb.EmptyResponseSchema),
      startBrowserSignIn: typedMethod(
        "StartBrowserSignIn", pb.StartBrowserSignInRequestSchema, pb.StartBrowserSignInResponseSchema),
      finishBrowserSignIn: typedMethod(
        "FinishBrowserSignIn", pb.FinishBrowserSignInRequestSchema, pb.FinishBrowserSignInResponseSchema),
    });
  },
});

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

async function answerRaw(req, res, record, answer) {
  record.body_base64 = (await readBody(req)).toString("base64");
  if (answer.delay_ms) await sleep(answer.delay_ms);
  if (answer.close) {
    req.socket.destroy();
    return;
  }
  if (answer.silence) {
    heldSockets.add(req.socket);
    req.socket.on("close", () => heldSockets.delete(req.socket));
    return;
  }
  const raw = answer.raw;
  const body = Buffer.from(raw.body_base64 ?? "", "base64");
  res.writeHead(raw.status, { "Content-Length": body.length, ...(raw.headers ?? {}) });
  res.end(body);
}

const server = http.createServer((req, res) => {
  const path = new URL(req.url, "http://peer").pathname;
  const match = SERVICE_PATH.exec(path);
  const record = {
    method: match ? match[1] : null,
    http_method: req.method,
    path: req.url,
    headers: { ...req.headers },
    raw_headers: req.rawHeaders,
  };
  const index = records.push(record) - 1;
  const next = match ? peekAnswer(match[1]) : undefined;
  if (!match || (next && (next.raw || next.close || next.silence))) {
    if (match) nextAnswer(match[1]);
    answerRaw(req, res, record, next ?? { raw: { status: 404 } }).catch(() => req.socket.destroy());
    return;
  }
  req.headers["x-peer-record"] = String(index);
  connectHandler(req, res);
});

function handle(command) {
  switch (command.op) {
    case "script":
      scripts.set(command.method, [...command.answers]);
      if (command.repeat) repeating.add(command.method);
      else repeating.delete(command.method);
      return { ok: true };
    case "requests":
      return { ok: true, requests: records };
    case "reset":
      scripts = new Map();
      repeating = new Set();
      records = [];
      for (const socket of heldSockets) socket.destroy();
      heldSockets.clear();
      return { ok: true };
    default:
      return { ok: false, error: `unknown op ${command.op}` };
  }
}

server.listen(0, "127.0.0.1", () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + "\n");
  const lines = readline.createInterface({ input: process.stdin });
  lines.on("line", (line) => {
    let reply;
    try {
      reply = handle(JSON.parse(line));
    } catch (error) {
      reply = { ok: false, error: String(error) };
    }
    process.stdout.write(JSON.stringify(reply) + "\n");
  });
  lines.on("close", () => process.exit(0));
});

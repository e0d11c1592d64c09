import { AxiosError, type AxiosResponse, type InternalAxiosRequestConfig } from "axios";
import { describe, expect, it } from "vitest";
import { CANNOT_REACH_SERVER, MalformedAnswerError, SERVER_TOO_SLOW, UNREADABLE_ANSWER, userMessage } from "./errors";

const config = {} as InternalAxiosRequestConfig;
const answered = (status: number) =>
  new AxiosError(`Request failed with status code ${status}`, AxiosError.ERR_BAD_RESPONSE, config, undefined, {
    status,
    data: undefined,
  } as AxiosResponse);

describe("what the user reads for a failure", () => {
  it.each([
    [
      "a refused connection",
      new AxiosError("error sending request: connection refused", AxiosError.ERR_NETWORK, config),
      CANNOT_REACH_SERVER,
    ],
    [
      "a request the bridge would not prepare",
      new AxiosError("url not allowed on the configured scope: x", AxiosError.ERR_BAD_OPTION_VALUE, config),
      CANNOT_REACH_SERVER,
    ],
    [
      "the exchange's time-out",
      new AxiosError("timeout of 30000ms exceeded", AxiosError.ECONNABORTED, config),
      SERVER_TOO_SLOW,
    ],
    [
      "a body that is no JSON",
      new AxiosError("Malformed response body", AxiosError.ERR_BAD_RESPONSE, config),
      UNREADABLE_ANSWER,
    ],
    [
      "an answer of the wrong shape",
      new MalformedAnswerError("Malformed provider answer: locations is not a list"),
      UNREADABLE_ANSWER,
    ],
    // Texts the screens show as they are: the status text and the provider's own messages.
    ["an answer with a status", answered(500), undefined],
    ["the provider's messages", ["Too many requests, try again later"], undefined],
    ["a native rejection text", "transport error", undefined],
  ])("%s", (_name, failure, want) => expect(userMessage(failure)).toBe(want));
});

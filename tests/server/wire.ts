// The same generated schema the web client uses (produced by `npm run gen` in web/).
export * from '../../web/session/proto/gen/messenger/v1/common_pb';
export * from '../../web/session/proto/gen/messenger/v1/ws_pb';
export * from '../../web/session/proto/gen/messenger/v1/history_pb';

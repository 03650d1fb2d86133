// All command wrappers in one import, one file per native module that answers them.
export * from './catalogue'
export * from './core'
export * from './diagnostics'
export * from './importExport'
export * from './media'
export * from './remoteControl'

#pragma once

#include <QUuid>

class Agent;
class RecordStore;

// The default assistant's id, the same on every machine: machines signed in as one user
// mirror one default assistant, not one each.
QUuid defaultAgentId();

// Makes sure one default assistant ("TX AI") exists; returns it.
Agent *ensureDefaultAgent(RecordStore *store);
